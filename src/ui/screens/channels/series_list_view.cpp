/*
 * Loads the series of one channel and shows them as rows with a delayed text filter. load() fills
 * _all and the parallel _names, then _filtered with indices into both; filtering replaces only
 * _filtered, and a clicked row leads through it back to _all. rebuild() derives the body from
 * these and the loading and error flags, so it has to run after they change. A failed reload keeps
 * the series already held.
 */
#include "ui/screens/channels/series_list_view.h"

#include "core/api.h"
#include "core/error.h"
#include "core/records.h"
#include "ui/controls/app_error.h"
#include "ui/controls/empty.h"
#include "ui/controls/loading.h"
#include "ui/controls/mac.h"
#include "ui/controls/service_wait.h"
#include "ui/navigation/section_nav.h"
#include "ui/screens/channels/row_list.h"
#include "ui/screens/channels/series_filter.h"
#include "ui/screens/channels/series_items_view.h"
#include "ui/theme/icons.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kirondo::ui {

namespace {
void styleFilter(QLineEdit *field) {
    const bool dk = dark();
    const QColor line = dk ? QColor(0x3A, 0x3A, 0x3A) : QColor(0xD4, 0xD4, 0xD8);
    const QColor fill = dk ? QColor(255, 255, 255, 13) : QColor(0, 0, 0, 10);
    // The colours are written into the style sheet as text, so a brightness change needs a new
    // call. The fill uses the form with alpha, as it is mostly transparent.
    field->setStyleSheet(
        QStringLiteral("QLineEdit { font-size: 13px; border: 1px solid %1; border-radius: 7px;"
                       " background: %2; color: %3; padding: 3px 4px; }")
            .arg(line.name(), fill.name(QColor::HexArgb), textColor(dk).name()));
}
} // namespace

SeriesListView::SeriesListView(qint64 channelId, const QString &channelName, QWidget *parent)
    : QWidget(parent)
    , m_id(channelId)
    , m_name(channelName)
    , _filter(new QLineEdit)
    , _debounce(new QTimer(this))
    , m_mac(new Mac(this))
    , m_wait(new ServiceWait([this] { _load(); }, this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_mac);
    m_mac->setTitle(m_name);
    m_mac->setLeading(back(this));

    _filter->setPlaceholderText(QStringLiteral("Serien filtern…"));
    // Qt offers the placeholder only as description; a field needs a name.
    _filter->setAccessibleName(QStringLiteral("Serien filtern"));
    _filter->setClearButtonEnabled(true);
    _filter->setFixedWidth(200);
    _filter->addAction(icon(QStringLiteral("search"), [] { return secondaryColor(dark()); }),
                       QLineEdit::LeadingPosition);
    styleFilter(_filter);
    listen(this, brightnessChanged(), [this] { styleFilter(_filter); });
    // The action is followed by a gap of 6.
    auto *holder = new QWidget;
    auto *hl = new QHBoxLayout(holder);
    hl->setContentsMargins(0, 0, 6, 0);
    hl->addWidget(_filter);
    m_mac->setActions({holder});
    connect(_filter, &QLineEdit::textChanged, this, [this](const QString &t) { _doFilter(t); });

    // Filtering starts once typing has paused for the interval, not on each key press.
    _debounce->setSingleShot(true);
    _debounce->setInterval(220);
    connect(_debounce, &QTimer::timeout, this, [this] { _applyFilter(m_pendingText); });

    _load();
}

SeriesListView::~SeriesListView() { _debounce->stop(); }

void SeriesListView::setFilterDelay(int ms) { _debounce->setInterval(ms); }
int SeriesListView::filterDelay() const { return _debounce->interval(); }

RowList *SeriesListView::list() const { return m_list.data(); }

std::vector<Json> SeriesListView::filtered() const {
    std::vector<Json> out;
    for (int i : _filtered)
        out.push_back(_all[std::size_t(i)]);
    return out;
}

void SeriesListView::_load() { load(); }

QCoro::Task<> SeriesListView::load() {
    m_wait->loadStarted();
    _loading = true;
    _error = m_wait->busy(); // the waiting panel stays up meanwhile
    // Numbers the request. If another load starts during the wait and m_gen goes from 4 to 5, the
    // older one still holds 4 and leaves without touching the newer state.
    const quint64 gen = ++m_gen;
    rebuild();
    // The view can be destroyed while the request is pending. After the wait this pointer must be
    // checked before any member is used, which is why it stands first in the condition below.
    QPointer<SeriesListView> self(this);
    bool ok = false;
    Json list;
    std::exception_ptr failure;
    try {
        list = co_await Api::series(m_id);
        // An answer that is not an array counts as a failure too, with no exception to pass on.
        ok = list.is_array();
    } catch (...) {
        logCaught("loading the series of a channel");
        ok = false;
        failure = std::current_exception();
    }
    if (!self || gen != m_gen) co_return;
    if (ok)
        m_wait->succeeded();
    else
        m_wait->failed(failure);
    if (ok) {
        _all.clear();
        _names.clear();
        for (auto &s : list) {
            // Read before the record is moved away. Both lists grow together, so one index fits
            // both.
            _names << seriesFilterName(s);
            _all.push_back(std::move(s));
        }
        // The filter text is not applied to a fresh list; all series show.
        _filtered.resize(_all.size());
        for (std::size_t i = 0; i < _all.size(); ++i)
            _filtered[i] = int(i);
    } else {
        _error = true;
    }
    // Has to be cleared before rebuild(), which passes it to bodyKind().
    _loading = false;
    rebuild();
}

void SeriesListView::_doFilter(const QString &text) {
    // The timer reads this when it fires, so only the latest text is applied.
    m_pendingText = text;
    _debounce->start(); // restarting cancels the pending run
}

void SeriesListView::_applyFilter(const QString &text) {
    _filtered = filterSeries(_names, text);
    rebuild();
}

void SeriesListView::rebuild() {
    // An error counts only while no series are held: after a failed reload with 50 series in _all
    // the first argument is false.
    const Body kind = bodyKind(_error && _all.empty(), _loading, _filtered.empty());

    const QString noConnection = QStringLiteral("Keine Verbindung");
    if (kind != Body::list || !m_list) {
        // An unchanged panel stays in place instead of being replaced. An error panel is still
        // handed to m_wait, whose state may have moved on between two failures.
        if (kind == m_body && kind != Body::list) {
            if (kind == Body::error) m_wait->apply(qobject_cast<AppError *>(m_mac->body()), noConnection);
            return;
        }
        m_body = kind;
        // Cleared first, so that after the switch it is set only if a list was created.
        m_list = nullptr;
        switch (kind) {
        case Body::error: {
            auto *panel = new AppError(noConnection, [this] { _load(); });
            m_wait->apply(panel, noConnection);
            m_mac->setBody(panel);
            break;
        }
        case Body::loading:
            m_mac->setBody(new Loading);
            break;
        case Body::empty:
            m_mac->setBody(new Empty(QStringLiteral("Keine Serien"), QStringLiteral("inbox")));
            break;
        case Body::list:
        // Handled like a list, so the switch covers all kinds.
        case Body::none:
            m_list = new RowList(QStringLiteral("movie"), [this](int row) { openSeries(row); });
            m_list->setAccessibleName(QStringLiteral("Serien"));
            m_mac->setBody(m_list);
            break;
        }
        if (!m_list) return;
    }
    QStringList names;
    names.reserve(qsizetype(_filtered.size()));
    // Rows show the original spelling from _all; _names holds the lower-cased text for matching
    // only.
    for (int i : _filtered)
        names << textOf(_all[std::size_t(i)], "name");
    // Rows are replaced and scrolled to the top only when the names differ, so a filter run with
    // the same outcome keeps the scroll position.
    if (m_list->rows() != names) {
        m_list->setRows(names);
        m_list->verticalScrollBar()->setValue(0);
    }
}

void SeriesListView::openSeries(int row) {
    // The row counts within the filtered list: with _filtered = {2, 5}, row 1 opens _all[5].
    if (row < 0 || std::size_t(row) >= _filtered.size()) return;
    const Json &s = _all[std::size_t(_filtered[std::size_t(row)])];
    auto *nav = SectionNav::of(this);
    if (!nav) return;
    nav->push(new SeriesItemsView(textOf(s, "id"), textOf(s, "name")));
}

} // namespace kirondo::ui
