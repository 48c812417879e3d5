/*
 * Answers the service's requests from a film index that the caller passes in with each call. api()
 * picks a method by address, which checks its form fields before it touches the index and then
 * builds a Reply. Item records go straight from the index's row callback into a JsonText, so a
 * page of results is never held as a JSON tree; the small lists and the errors use Json instead.
 * Counting a view and adding a rating change the index and take the shared write lock; the
 * searches and listings do not.
 */
#include "service/handler.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QScopeGuard>
#include <cmath>
#include <optional>

namespace kirondo::service {

namespace {

const QByteArray kJsonType = QByteArrayLiteral("application/json; charset=utf-8");
const QByteArray kTextType = QByteArrayLiteral("text/plain; charset=utf-8");

// A decimal integer without sign noise: digits only, at most 18 of them (ids go up to 2^53).
std::optional<qint64> number(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    // Blanks around the number are forgiven, blanks within it are not.
    const QString t = text->trimmed();
    // The largest 18-digit number lies below the 64-bit limit of about 9.2 times 10 to the 18th,
    // so the conversion at the end cannot overflow and needs no check.
    if (t.isEmpty() || t.size() > 18) return std::nullopt;
    // Compares with the ASCII digits because QChar::isDigit() would also accept digits of other
    // scripts. Signs fail here too, so callers get 0 or more.
    for (const QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    return t.toLongLong();
}

// A missing field and a malformed one share this text, as number() returns nothing for either.
QString missingOrBad(const char *name) {
    return QStringLiteral("Feld „%1\" fehlt oder ist keine Zahl.").arg(QLatin1String(name));
}

// Room for a page of records without growing the buffer on the way.
constexpr qsizetype kPageBytes = 64 * 1024;

// Writes the rows it is handed as item records.
filmlist::RowFn recordWriter(JsonText &out, const QByteArray &pictureBase) {
    // The returned function holds a reference to out and a view of pictureBase, no copies. Both
    // must outlive it, so never pass a temporary as the base.
    const std::string_view base(pictureBase.constData(), std::size_t(pictureBase.size()));
    return [&out, base](const filmlist::EntryRow &row) { writeItemRecord(out, row, base); };
}

} // namespace

Reply Reply::json(int status, const Json &body) {
    // Texts from the list may hold broken UTF-8 after decoding; replace
    // rather than throw.
    Reply r;
    r.status = status;
    r.contentType = kJsonType;
    r.body = QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
    return r;
}

// Takes text that is already JSON and sends it as it is, without parsing or checking it.
Reply Reply::json(int status, QByteArray text) {
    Reply r;
    r.status = status;
    r.contentType = kJsonType;
    r.body = std::move(text);
    return r;
}

// The message goes through Json so that it is escaped: several of the texts here contain a plain
// double quote after a field name.
Reply Reply::error(int status, const QString &message) {
    Json j = Json::object();
    j["error"] = message.toStdString();
    return json(status, j);
}

Reply Reply::text(int status, const QString &text) {
    Reply r;
    r.status = status;
    r.contentType = kTextType;
    r.body = text.toUtf8();
    return r;
}

// HTTP requires a 405 answer to name the methods that are allowed, so allow is set along with the
// status.
Reply Reply::onlyGet() {
    Reply r = error(405, QStringLiteral("Nur GET."));
    r.allow = "GET, HEAD";
    return r;
}

Reply Reply::onlyPost() {
    Reply r = error(405, QStringLiteral("Nur POST."));
    r.allow = "POST";
    return r;
}

// Both arguments may be empty: without a clock now() uses the system time, and a QMutexLocker
// given a null mutex locks nothing.
Handler::Handler(Clock clock, QMutex *writeLock)
    : m_clock(std::move(clock))
    , m_writeLock(writeLock) {}

qint64 Handler::now() const { return m_clock ? m_clock() : QDateTime::currentSecsSinceEpoch(); }

Reply Handler::api(const QByteArray &method, const QString &endpoint, const QByteArray &body,
                   filmlist::FilmIndex &index) const {
    if (endpoint == QLatin1String("/channels") || endpoint == QLatin1String("/categories")) {
        if (method != "GET") return Reply::onlyGet();
        Json list = Json::array();
        if (endpoint == QLatin1String("/channels")) {
            for (const auto &c : index.channels())
                list.push_back(Json{{"id", c.id}, {"name", c.name.toStdString()}});
            return Reply::json(200, Json{{"channels", list}});
        }
        for (const QString &name : categoryNames())
            list.push_back(Json{{"name", name.toStdString()}});
        return Reply::json(200, Json{{"categories", list}});
    }

    using Fn = Reply (Handler::*)(const Form &, filmlist::FilmIndex &) const;
    // Endpoints are matched exactly and arrive without the /v2 in front. A new POST endpoint needs
    // only a method of this signature and a row here.
    static const std::pair<const char *, Fn> posts[] = {{"/popular", &Handler::popular},
                                                        {"/list", &Handler::list},
                                                        {"/series", &Handler::series},
                                                        {"/program", &Handler::programme},
                                                        {"/item", &Handler::item}};
    for (const auto &[name, fn] : posts) {
        if (endpoint != QLatin1String(name)) continue;
        // The address is matched before the method, so a known address with the wrong method gives
        // 405 and an unknown one gives 404 whatever the method.
        if (method != "POST") return Reply::onlyPost();
        return (this->*fn)(formDecode(body), index);
    }
    return Reply::error(404, QStringLiteral("Unbekannte Adresse."));
}

Reply Handler::popular(const Form &form, filmlist::FilmIndex &index) const {
    const auto channel = number(formField(form, "channel"));
    // The index takes the channel as an int, so a larger number is refused before the cast could
    // change it into another channel.
    if (!channel || *channel > INT_MAX) return Reply::error(400, missingOrBad("channel"));
    // The views counted here are one person's own clicks on a personal
    // index, so "popular" is what the channel aired last, at full length.
    const qint64 t = now();
    // The object and array are opened first, then the query writes its rows into the open array,
    // then both are closed. The calls must keep this order for the text to be valid JSON.
    JsonText out(kPageBytes);
    out.beginObject();
    out.key("results");
    out.beginArray();
    // The window runs from kPopularDays times 86400 seconds ago up to now. Its upper end keeps out
    // broadcasts dated ahead, and both ends come from the same reading of the clock.
    index.newestRows(int(*channel), t - kPopularDays * 86400, t, kPopularMinSeconds, kPopularCount,
                     recordWriter(out, m_pictureBase));
    out.endArray();
    out.endObject();
    return Reply::json(200, out.take());
}

Reply Handler::list(const Form &form, filmlist::FilmIndex &index) const {
    const auto operation = formField(form, "operation");
    if (!operation || (*operation != QLatin1String("search") && *operation != QLatin1String("series")))
        return Reply::error(400, QStringLiteral("Unbekannte Operation."));
    const auto query = formField(form, "query");
    // Only a missing query is an error. An empty one is allowed and, in a search, finds nothing.
    if (!query) return Reply::error(400, QStringLiteral("Feld „query\" fehlt."));
    if (query->size() > kMaxQueryLength) return Reply::error(400, QStringLiteral("Suchtext zu lang."));
    const auto page = number(formField(form, "page"));
    if (!page) return Reply::error(400, missingOrBad("page"));
    if (*page < 1 || *page > kMaxPage) return Reply::error(400, QStringLiteral("Ungültige Seite."));

    // A word said twice narrows nothing; many words make a search costly.
    QString words;
    if (*operation == QLatin1String("search")) {
        QStringList distinct;
        // The first spelling of a word stays and later ones are dropped whatever their case: "Wien
        // wien Tatort" becomes "Wien Tatort" and counts as two words. A query of blanks leaves no
        // words at all.
        for (const QString &w : query->split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            if (!distinct.contains(w, Qt::CaseInsensitive)) distinct << w;
        if (distinct.size() > kMaxQueryWords)
            return Reply::error(400,
                                QStringLiteral("Zu viele Suchwörter (höchstens %1).").arg(kMaxQueryWords));
        words = distinct.join(QLatin1Char(' '));
    }
    index.setQueryTimeLimit(m_searchMs);
    // The limit stays set on the index, which outlives this request, so it is lifted on every way
    // out, including the early return after a timeout.
    const auto noLimit = qScopeGuard([&index] { index.setQueryTimeLimit(-1); });
    JsonText out(kPageBytes);
    out.beginObject();
    out.key("results");
    out.beginArray();
    const filmlist::RowFn write = recordWriter(out, m_pictureBase);
    filmlist::Page result;
    if (*operation == QLatin1String("series")) {
        // A series is looked up by the query exactly as sent; dropping repeated words could change
        // its name.
        result = index.episodeRows(*query, int(*page), kPerPage, write);
    } else {
        const QString q = words;
        // If the words stand for a category, its list of searches replaces the plain search. With
        // neither a category nor any words, no query runs and result keeps its initial state.
        const QStringList category = categoryQueries(q);
        if (!category.isEmpty())
            result = index.searchAnyRows(category, int(*page), kPerPage, write);
        else if (!q.isEmpty())
            result = index.searchRows(q, int(*page), kPerPage, write);
    }
    // Must be asked before the answer is finished: a search cut short may already have written
    // some rows. The half-written text is dropped and a new reply is built.
    if (index.queryTimedOut())
        return Reply::error(503, QStringLiteral("Die Suche dauerte zu lange. Bitte genauer suchen."));
    out.endArray();
    out.key("pages");
    // The counts follow the rows because they are known only once the query has returned. An empty
    // result still reports one page.
    out.integer(std::max(1, result.pages));
    out.key("page");
    out.integer(*page);
    out.key("total");
    out.integer(result.total);
    out.endObject();
    return Reply::json(200, out.take());
}

Reply Handler::series(const Form &form, filmlist::FilmIndex &index) const {
    const auto channel = number(formField(form, "channel"));
    if (!channel || *channel > INT_MAX) return Reply::error(400, missingOrBad("channel"));
    Json list = Json::array();
    for (const auto &s : index.series(int(*channel)))
        list.push_back(Json{{"id", s.id.toStdString()}, {"name", s.name.toStdString()}});
    return Reply::json(200, Json{{"series", list}});
}

Reply Handler::programme(const Form &form, filmlist::FilmIndex &index) const {
    const auto channel = number(formField(form, "channel"));
    if (!channel || *channel > INT_MAX) return Reply::error(400, missingOrBad("channel"));
    // A missing date becomes an empty text and fails the same check as a malformed one.
    const QString text = formField(form, "date").value_or(QString()).trimmed();
    const QDate day = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
    // The length forces two-digit days and months and a four-digit year, so "1.2.2024" is refused.
    // isValid() refuses days that do not exist, such as 31.02.2024.
    if (text.size() != 10 || !day.isValid())
        return Reply::error(400, QStringLiteral("Feld „date\" muss ein Datum TT.MM.JJJJ sein."));
    JsonText out(kPageBytes);
    out.beginObject();
    out.key("channel");
    out.integer(*channel);
    out.key("date");
    // Needs a name of its own: the string_view below points into these bytes, and a temporary
    // would be gone before they are written.
    const QByteArray date = text.toUtf8();
    out.string(std::string_view(date.constData(), std::size_t(date.size())));
    out.key("results");
    out.beginArray();
    index.programmeRows(int(*channel), day, recordWriter(out, m_pictureBase));
    out.endArray();
    out.endObject();
    return Reply::json(200, out.take());
}

Reply Handler::item(const Form &form, filmlist::FilmIndex &index) const {
    const auto id = number(formField(form, "id"));
    if (!id) return Reply::error(400, missingOrBad("id"));
    // An index served read-only keeps no views: the item is shown uncounted.
    if (formField(form, "countaufruf").value_or(QString()).trimmed() == QLatin1String("1") &&
        !index.readOnly()) {
        // Held for the count alone and released at the end of this block, before the record is
        // read.
        QMutexLocker lock(m_writeLock);
        // Above 0 the view was counted, 0 means there is no such item, and below 0 the count could
        // not be stored.
        const qint64 hits = index.countView(*id);
        if (hits == 0) return Reply::error(404, QStringLiteral("Inhalt nicht gefunden."));
        if (hits < 0)
            return Reply::error(
                503, QStringLiteral("Der Aufruf konnte nicht gezählt werden. Bitte später noch einmal."));
    }
    JsonText out;
    // False means no row was found for the id. The record is the whole answer, without a "results"
    // array around it.
    if (!index.itemRow(*id, recordWriter(out, m_pictureBase)))
        return Reply::error(404, QStringLiteral("Inhalt nicht gefunden."));
    return Reply::json(200, out.take());
}

// Unlike the /v2 methods this one answers in plain text, errors included, and checks its own
// method because api() does not route to it.
Reply Handler::rating(const QByteArray &method, const QByteArray &body, filmlist::FilmIndex &index) const {
    if (method != "POST") {
        Reply r = Reply::text(405, QStringLiteral("Bitte per POST bewerten."));
        r.allow = "POST";
        return r;
    }
    const Form form = formDecode(body);
    const auto id = number(formField(form, "id"));
    if (!id) return Reply::text(400, QStringLiteral("Unbekannter Inhalt."));
    const QString rateText = formField(form, "rate").value_or(QString()).trimmed();
    bool ok = false;
    const double rate = rateText.toDouble(&ok);
    // Half stars from 0.5 to 5 only.
    if (!ok || !std::isfinite(rate) || rate < 0.5 || rate > 5.0 || std::fmod(rate * 2.0, 1.0) != 0.0)
        return Reply::text(400, QStringLiteral("Bitte bewerte mit 0,5 bis 5 Sternen in halben Schritten."));
    if (index.readOnly())
        return Reply::text(503, QStringLiteral("Bewertungen werden bei dieser Filmliste nicht gespeichert."));
    // Declared outside the block so that the lock is released before the reply is put together.
    std::optional<double> mean;
    {
        QMutexLocker lock(m_writeLock);
        mean = index.addRating(*id, rate);
    }
    // addRating() has three outcomes: nothing for an unknown id, NaN when the rating was not
    // stored, otherwise the new mean. The empty case must come first, as the NaN test reads the
    // value.
    if (!mean) return Reply::text(400, QStringLiteral("Unbekannter Inhalt."));
    if (std::isnan(*mean))
        return Reply::text(
            503,
            QStringLiteral("Deine Bewertung konnte nicht gespeichert werden. Bitte später noch einmal."));
    return Reply::text(200, QStringLiteral("Danke für deine Bewertung! Im Schnitt jetzt %1 von 5 Sternen.")
                                .arg(germanDecimal(roundRating(*mean))));
}

Reply Handler::appConfig(const QByteArray &method, const filmlist::FilmIndex &index) const {
    if (method != "GET") return Reply::onlyGet();
    // The qualifier is needed: inside the class the bare name would find this method instead of
    // the free function.
    return Reply::json(200, service::appConfig(index.meta()));
}

} // namespace kirondo::service
