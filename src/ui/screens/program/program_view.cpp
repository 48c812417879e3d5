/*
 * Shows the programme of one channel on one day, with selectors for both above the result. A pick
 * stores the choice, then rebuild() brings the selectors and the panel in step and load() fetches
 * the rows into _items. Each load takes a new number from m_gen, and an answer is used only while
 * its number is still the latest. load() calls rebuild() before waiting and again once the answer
 * is stored, and _content() replaces the panel when its kind changes.
 */
#include "ui/screens/program/program_view.h"

#include "core/api.h"
#include "core/cache.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/records.h"
#include "ui/controls/app_error.h"
#include "ui/controls/empty.h"
#include "ui/controls/loading.h"
#include "ui/controls/mac.h"
#include "ui/controls/select.h"
#include "ui/controls/service_wait.h"
#include "ui/lists/results_area.h"
#include "ui/navigation/routes.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kirondo::ui {

namespace {
QDateTime localNow() { return QDateTime::fromMSecsSinceEpoch(clock::nowMillis()); }

// The selector bar: 20 left and right, 12 above and below, a line along the bottom.
class SelectorBar : public QWidget {
public:
    SelectorBar() {
        auto *l = new QHBoxLayout(this);
        // The bottom margin is the 12 of space plus 1 for the line that paintEvent() draws in the
        // last pixel row, so the selectors never cover it.
        l->setContentsMargins(20, 12, 20, 13);
        l->setSpacing(12);
        listen(this, brightnessChanged(), [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1),
                   dark() ? QColor(0x3A, 0x3A, 0x3A) : QColor(0xD4, 0xD4, 0xD8));
    }
};
} // namespace

ProgramView::ProgramView(QWidget *parent)
    : QWidget(parent)
    , _day(localNow())
    , m_mac(new Mac(this))
    , m_wait(new ServiceWait([this] { _load(); }, this))
    , m_bar(new SelectorBar)
    , m_holder(new QWidget) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_mac);
    m_mac->setTitle(QStringLiteral("Programm"));
    auto *body = new QWidget;
    auto *bl = new QVBoxLayout(body);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(0);
    bl->addWidget(m_bar);
    bl->addWidget(m_holder, 1);
    auto *hl = new QVBoxLayout(m_holder);
    hl->setContentsMargins(0, 0, 0, 0);
    m_mac->setBody(body);
    // New channel names: the selector follows (the table repaints by itself).
    listen(this, Cache::changed(), [this] { rebuild(); });
    // Has to come last: load() runs up to its first wait at once, and the rebuild() in that
    // stretch needs the layouts of m_bar and m_holder.
    _load();
}

ProgramView::~ProgramView() = default;

Select *ProgramView::channelSelect() const { return m_channelSel.data(); }
Select *ProgramView::daySelect() const { return m_daySel.data(); }
ResultsArea *ProgramView::resultsArea() const { return m_area.data(); }

QList<DayOption> ProgramView::dayOptionsNow() const { return dayOptions(localNow()); }

void ProgramView::pickChannel(qint64 id) {
    _channel = id;
    rebuild();
    _load();
}

void ProgramView::pickDay(const QString &key) {
    // The options the selector was given, not ones made now: just after
    // midnight those no longer hold the oldest day the person saw.
    bool found = false;
    for (const DayOption &o : std::as_const(m_dayOptions)) {
        if (o.key == key) {
            _day = o.moment;
            found = true;
            break;
        }
    }
    // An open list keeps the rows it opened with, also when the options were
    // made again meanwhile; the key itself names the day.
    if (!found) {
        // Formatting the parsed date again and comparing accepts only keys in the exact form
        // dayKey() writes, such as "05.03.2025". A key that does not pass leaves _day as it was,
        // and the load below then asks for that day again.
        const QDate d = QDate::fromString(key, QStringLiteral("dd.MM.yyyy"));
        if (d.isValid() && dayKey(d) == key) _day = QDateTime(d, localNow().time());
    }
    rebuild();
    _load();
}

// Drops the returned task. A QCoro task keeps running without its holder, so load() can outlive
// this view and has to check for that itself.
void ProgramView::_load() { load(); }

QCoro::Task<> ProgramView::load() {
    m_wait->loadStarted();
    _loading = true;
    _error = m_wait->busy() && _items.empty(); // the waiting panel stays up meanwhile
    // Marks this load as the newest. If one pick took 4 and the next took 5 before the first
    // answer came, the first finds 4 != 5 and its result is dropped, in whatever order the answers
    // arrive.
    const quint64 gen = ++m_gen;
    rebuild();
    const qint64 channel = _channel;
    const QDate day = _day.date();
    QPointer<ProgramView> self(this);
    bool failed = false;
    std::exception_ptr failure;
    Json answer;
    try {
        answer = co_await Api::program(channel, day);
    } catch (...) {
        logCaught("loading a programme");
        failed = true;
        // Only kept here and passed on after the check below, so the failure of an overtaken load
        // never reaches m_wait or _error.
        failure = std::current_exception();
    }
    // self is tested first because m_gen can't be read once the view is gone. An overtaken load
    // leaves _loading set, since the newer load is the one that clears it.
    if (!self || gen != m_gen) co_return; // a newer pick is outstanding
    if (failed)
        m_wait->failed(failure);
    else
        m_wait->succeeded();
    if (!failed) {
        // Emptied first: a malformed answer leaves nothing of the older day.
        // (The list is off screen: the loading panel shows while a load runs.)
        _items.clear();
        // An answer without "results" leaves an empty list and no error, whereas "results" of
        // another type counts as an error.
        if (const Json *r = member(answer, "results")) {
            if (r->is_array()) {
                _items.reserve(r->size());
                for (const Json &e : *r)
                    _items.push_back(e);
            } else {
                _error = true;
            }
        }
    } else {
        _error = true;
    }
    _loading = false;
    rebuild();
}

void ProgramView::rebuild() {
    // Selector bar.
    const Json &ch = Cache::ch();
    const bool haveChannels = ch.is_array() && !ch.empty();
    Select::Entries channels;
    if (haveChannels)
        for (const Json &c : ch) {
            const Json *id = member(c, "id");
            channels.append({QVariant(qlonglong(id ? readInt(*id) : 0)), textOf(c, "name")});
        }
    m_dayOptions = dayOptionsNow();
    Select::Entries days;
    for (const DayOption &o : std::as_const(m_dayOptions))
        days.append({QVariant(o.key), o.label});
    auto *bar = static_cast<QHBoxLayout *>(m_bar->layout());
    // The channel selector exists only while the cache holds channels, so it may appear after the
    // day selector was made. Inserting at 0 keeps it leftmost even then.
    if (haveChannels && !m_channelSel) {
        m_channelSel = new Select(
            QVariant(qlonglong(_channel)), channels,
            [this](const QVariant &v) { pickChannel(v.toLongLong()); }, 200);
        m_channelSel->setAccessibleName(QStringLiteral("Sender"));
        bar->insertWidget(0, m_channelSel);
    } else if (!haveChannels && m_channelSel) {
        // The guarded pointer becomes null with the delete, so the update below is skipped and a
        // later rebuild() can create the selector anew.
        delete m_channelSel.data();
    }
    if (m_channelSel) {
        m_channelSel->setEntries(channels);
        m_channelSel->setValue(QVariant(qlonglong(_channel)));
    }
    if (!m_daySel) {
        m_daySel = new Select(
            QVariant(_ds()), days, [this](const QVariant &v) { pickDay(v.toString()); }, 160);
        m_daySel->setAccessibleName(QStringLiteral("Tag"));
        bar->addWidget(m_daySel);
        // Added once, together with the day selector. The stretch takes up the free width and so
        // keeps both selectors at the left.
        bar->addStretch(1);
    } else {
        m_daySel->setEntries(days);
        m_daySel->setValue(QVariant(_ds()));
    }
    _content();
}

void ProgramView::_content() {
    const Body kind = bodyKind(_error && _items.empty(), _loading, _items.empty());
    const QString noConnection = QStringLiteral("Keine Verbindung");
    // rebuild() also runs at cache changes, so a panel of the right kind stays instead of being
    // replaced each time. An error panel is still handed to m_wait, whose state may have moved on.
    if (kind == m_body && m_content) {
        if (kind == Body::error) m_wait->apply(qobject_cast<AppError *>(m_content.data()), noConnection);
        return;
    }
    m_body = kind;
    // Cleared for each new panel and set again only in the list branch, so resultsArea() gives
    // nullptr while another kind is shown.
    m_area = nullptr;
    QWidget *w = nullptr;
    switch (kind) {
    case Body::error: {
        auto *panel = new AppError(noConnection, [this] { _load(); });
        m_wait->apply(panel, noConnection);
        w = panel;
        break;
    }
    case Body::loading:
        w = new Loading;
        break;
    case Body::empty:
        w = new Empty(QStringLiteral("Kein Programm für diesen Tag"), QStringLiteral("calendar_today"));
        break;
    case Body::list:
    case Body::none: {
        auto *area = new ResultsArea(
            &_items, [this](const Json &item) { openDetail(this, item); }, false, true);
        m_area = area;
        w = area;
        break;
    }
    }
    // The old panel goes before the new one is added, so the holder's layout never has two panels
    // sharing its space.
    delete m_content.data();
    m_content = w;
    m_holder->layout()->addWidget(w);
}

} // namespace kirondo::ui
