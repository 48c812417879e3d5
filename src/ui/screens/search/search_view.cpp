/*
 * Shows either the popular items of one channel or the results of a search, and an empty _query is
 * what tells the two modes apart. The published search query drives the switch: _onQuery() reacts
 * to it and starts the matching load, so the back and hint buttons only set the query. Popular
 * items come in one request made here, while search results are fetched page by page through
 * fetchPage(). A search that finds nothing sets off findHint(), which tries shorter queries and
 * offers the first that has results.
 */
#include "ui/screens/search/search_view.h"

#include "core/api.h"
#include "core/cache.h"
#include "core/error.h"
#include "core/records.h"
#include "ui/controls/buttons.h"
#include "ui/controls/empty.h"
#include "ui/controls/mac.h"
#include "ui/controls/select.h"
#include "ui/controls/service_wait.h"
#include "ui/navigation/search_query.h"
#include "ui/theme/listen.h"

#include <QLocale>
#include <QRegularExpression>

namespace kirondo::ui {

SearchView::SearchView(QWidget *parent)
    : PagedItemsView(parent) {
    listen(this, kSearchQuery(), [this] { _onQuery(); });
    // New channel names: the selector follows (the list repaints by itself).
    listen(this, Cache::changed(), [this] { updateBar(); });
    _loadPopular();
}

SearchView::~SearchView() = default;

Select *SearchView::channelSelect() const { return m_select.data(); }

// The query is trimmed before the test, so one made only of blanks leads to the popular items. The
// hint and the page number belong to the previous query and are reset before the load starts.
void SearchView::_onQuery() {
    const QString q = kSearchQuery().value().trimmed();
    if (!q.isEmpty()) {
        _query = q;
        m_hint.clear();
        _page = 1;
        startLoad(false);
    } else {
        _loadPopular();
    }
}

void SearchView::_loadPopular() { loadPopular(); }

QCoro::Task<> SearchView::loadPopular() {
    m_wait->loadStarted();
    _loading = true;
    _error = m_wait->busy(); // the waiting panel stays up meanwhile
    _loadingMore = false;
    _query.clear();
    // Once another load takes a newer generation, the check after the co_await drops this answer,
    // so a slow reply for one channel cannot replace the list of the next.
    const quint64 gen = nextGeneration();
    rebuild(); // the list leaves the screen before it is emptied
    _items.clear();
    const qint64 channel = _channel;

    // The view may be deleted while the request runs. Between the co_await and the test of self
    // only locals are used, because touching a member there could reach a dead object.
    QPointer<SearchView> self(this);
    bool ok = false;
    Json list;
    std::exception_ptr failure;
    try {
        list = co_await Api::popular(channel);
        // An answer that is not an array counts as failed as well; failure is then null when it is
        // handed to failed().
        ok = list.is_array();
    } catch (...) {
        logCaught("loading the popular items");
        ok = false;
        failure = std::current_exception();
    }
    if (!self || gen != generation()) co_return;
    if (ok)
        m_wait->succeeded();
    else
        m_wait->failed(failure);
    if (ok) {
        _items.clear();
        _items.reserve(list.size());
        for (auto &r : list)
            _items.push_back(std::move(r));
    } else {
        _error = true;
    }
    _loading = false;
    rebuild();
}

QCoro::Task<Json> SearchView::fetchPage(int page) { return Api::search(_query, page); }

// The popular list needs its own path here, since fetchPage() only serves searches.
void SearchView::retry() {
    if (searchMode())
        startLoad(false);
    else
        _loadPopular();
}

void SearchView::chooseChannel(qint64 id) {
    _channel = id;
    rebuild();
    _loadPopular();
}

// Sets title, subtitle and actions for the current mode. The action widgets are replaced only when
// the kind of bar changes; otherwise an existing selector just gets the new entries and value.
void SearchView::updateBar() {
    const Json &channels = Cache::ch();
    const bool haveChannels = channels.is_array() && !channels.empty();
    if (searchMode()) {
        m_mac->setTitle(QStringLiteral("Ergebnisse für „") + _query + QLatin1Char('"'));
    } else {
        m_mac->setTitle(QStringLiteral("Beliebte Suchergebnisse"));
    }
    // The count appears only for a search that has loaded without error, and a negative total
    // shows none. The German locale groups digits, so 1234 reads "1.234 Treffer".
    const bool counted = searchMode() && !_loading && !_error && m_total >= 0;
    m_mac->setSubtitle(counted ? QLocale(QLocale::German).toString(m_total) + QStringLiteral(" Treffer")
                               : QString());
    const Bar want = searchMode() ? Bar::search : haveChannels ? Bar::popular : Bar::popularNoChannels;

    Select::Entries entries;
    if (want == Bar::popular) {
        for (const Json &c : channels) {
            const Json *id = member(c, "id");
            entries.append({QVariant(qlonglong(id ? readInt(*id) : 0)), textOf(c, "name")});
        }
    }
    if (want == m_bar) {
        if (m_select) {
            m_select->setEntries(entries);
            m_select->setValue(QVariant(qlonglong(_channel)));
        }
        return;
    }
    m_bar = want;
    // The toggle is carried from bar to bar, while the back button and the selector are made for
    // the bar that needs them. Clearing their pointers makes channelSelect() return null outside
    // the popular bar.
    if (!m_toggle) m_toggle = viewToggle();
    QList<QWidget *> actions;
    m_select = nullptr;
    m_backBtn = nullptr;
    if (want == Bar::search) {
        m_backBtn = secondaryBtn(QStringLiteral("Zurück zu Beliebt"), [] { kSearchQuery().set(QString()); });
        actions << m_backBtn;
    } else if (want == Bar::popular) {
        m_select = new Select(
            QVariant(qlonglong(_channel)), entries,
            [this](const QVariant &v) { chooseChannel(v.toLongLong()); }, 190);
        m_select->setAccessibleName(QStringLiteral("Sender"));
        actions << m_select;
    }
    actions << m_toggle;
    m_mac->setActions(actions);
}

QString SearchView::syntaxHelp() {
    return QStringLiteral("Tipp: „!ard\" sucht nur bei einem Sender, „#tatort\" im Thema, „+mord\" im Titel, "
                          "„*bergsteiger\" in der Beschreibung, „>80\" und „<10\" nach Minuten Länge.");
}

QString SearchView::emptyText() const {
    if (!searchMode()) return PagedItemsView::emptyText();
    return QStringLiteral("Keine Treffer für „") + _query + QStringLiteral("\".\n\n") + syntaxHelp();
}

QWidget *SearchView::makeEmpty() const {
    auto *panel = static_cast<Empty *>(PagedItemsView::makeEmpty());
    if (searchMode() && !m_hint.isEmpty()) {
        // The button gets its own copy, because m_hint is cleared as soon as the next query
        // arrives.
        const QString hint = m_hint;
        panel->addAction(secondaryBtn(QStringLiteral("Meintest du „") + hint + QStringLiteral("\"?"),
                                      [hint] { kSearchQuery().set(hint); }));
    }
    return panel;
}

// For "#tatort münster" this gives "tatort münster", "tator münste", "tato münst" and "tatort
// müns". In the last one "tatort" stays whole, as cutting three letters would leave fewer than
// four. There are at most four candidates, and a short word such as "ard" gives none.
QStringList SearchView::hintCandidates(const QString &query) {
    QStringList out;
    const QStringList words = query.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QStringList plain;
    for (QString w : words) {
        if (w.size() > 1 && (w.startsWith(u'#') || w.startsWith(u'+') || w.startsWith(u'*'))) w.remove(0, 1);
        plain << w;
    }
    const auto add = [&](const QStringList &ws) {
        const QString c = ws.join(u' ');
        // Skips the query itself and repeats, so no search is sent twice for the same text.
        if (!c.isEmpty() && c != query && !out.contains(c)) out << c;
    };
    add(plain);
    // A typo near the end of a word still leaves its start, which matches.
    for (int cut = 1; cut <= 3; ++cut) {
        QStringList shorter;
        for (const QString &w : plain) {
            // These signs mark a channel or a length, where a shortened word would ask for
            // something else.
            const bool sign = w.startsWith(u'!') || w.startsWith(u'>') || w.startsWith(u'<');
            shorter << (!sign && w.size() - cut >= 4 ? w.left(w.size() - cut) : w);
        }
        add(shorter);
    }
    return out;
}

void SearchView::loaded(bool more, bool ok) {
    if (!more && ok && searchMode() && _items.empty()) findHint(_query);
}

// Tries the candidates one after another and stops at the first with results. The query is taken
// by value because the coroutine goes on after loaded() has returned.
QCoro::Task<> SearchView::findHint(QString query) {
    QPointer<SearchView> self(this);
    for (const QString &candidate : hintCandidates(query)) {
        bool found = false;
        try {
            const Json answer = co_await Api::search(candidate, 1);
            const Json *r = member(answer, "results");
            found = r && r->is_array() && !r->empty();
        } catch (...) {
            logCaught("looking for a search hint");
            co_return; // no hint when the service does not answer
        }
        // Comparing the text is enough to spot a stale hint: a new query or the return to the
        // popular items changes _query.
        if (!self || self->_query != query) co_return;
        if (found) {
            self->m_hint = candidate;
            self->refreshEmpty();
            co_return;
        }
    }
}

} // namespace kirondo::ui
