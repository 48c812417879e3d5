/*
 * Answers the demo service's HTTP requests: handle() picks a branch by path and returns a finished
 * HttpReply, which the HttpConnection made for that client writes out. listen() has to succeed
 * before handle() can serve content, because it creates the catalogue that the API, rating,
 * picture and video branches read. Views counted by "/v2/item" are kept in memory and added to the
 * records in later API answers, while drawn pictures are kept in a cache. Video replies carry a
 * generator instead of bytes, so a file is produced piece by piece while it is sent.
 */
#include "demo_server.h"
#include "thumbnail.h"
#include "wire/app_config.h"
#include "wire/form.h"

#include <QTcpSocket>
#include <QUrl>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kirondo::demo {

namespace {

// The cache's cost unit is one byte, since thumbnail() inserts each PNG with its size as cost.
// This therefore limits memory to 16 MiB, not the number of pictures.
constexpr qint64 kThumbCacheBytes = 16 * 1024 * 1024;

std::string s(const QString &t) { return t.toStdString(); }

QByteArray dump(const Json &j) { return QByteArray::fromStdString(j.dump()); }

HttpReply jsonError(int status, const QString &message) {
    Json j = Json::object();
    j["error"] = s(message);
    return HttpReply::json(status, dump(j));
}

// A missing field and an empty one both come back as an empty string; callers that must tell them
// apart pass present.
QString field(const FormFields &form, const QString &name, bool *present = nullptr) {
    const std::optional<QString> value = formField(form, name);
    if (present) *present = value.has_value();
    return value.value_or(QString());
}

// The finishing step of SplitMix64: each shift-and-multiply can be undone, so different inputs
// give different outputs, and neighbouring inputs give unrelated-looking words. fillMedia() relies
// on this because its inputs are consecutive numbers. Overflow simply wraps, as the type is
// unsigned.
quint64 mix(quint64 z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

} // namespace

DemoServer::DemoServer(ServerOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_thumbs(kThumbCacheBytes) {
    // One signal can stand for several waiting clients, so the loop empties the queue. Each
    // connection is a child of this server, which keeps the captured this valid for as long as the
    // handler can run.
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            new HttpConnection(
                socket, [this](const HttpRequest &req) { return handle(req); }, this);
    });
}

DemoServer::~DemoServer() = default;

// On failure the catalogue stays null. On success no request can come in between the two steps,
// because new connections are reported through the event loop, after this method has returned.
// With port 0 the system chooses the port, and port() reports it.
bool DemoServer::listen(quint16 port) {
    if (!m_server.listen(QHostAddress::LocalHost, port)) return false;
    // Addresses inside the answers need the port, so the catalogue is made now.
    m_catalogue = std::make_unique<Catalogue>(today());
    return true;
}

QString DemoServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

// Read again for each request that needs it, so the programme window moves on at midnight, while
// the catalogue keeps the day on which listen() ran.
QDate DemoServer::today() const { return QDate::currentDate(); }

// HEAD takes the same route as GET; the connection leaves the body out later. Matching uses the
// path without its query, so "/app_config.json?x=1" still finds the configuration.
HttpReply DemoServer::handle(const HttpRequest &req) {
    HttpReply reply;
    const QByteArray &path = req.path;
    const bool get = req.method == "GET" || req.method == "HEAD";
    if (path.startsWith("/v2/")) {
        // The delay is set after api() returns, so it also applies to API errors such as 401.
        // Pictures, videos and the other addresses answer without it.
        reply = api(req);
        reply.delayMs = m_options.latencyMs;
    } else if (path == "/app_config.json") {
        reply = get ? appConfig() : HttpReply::text(405, QStringLiteral("Nur GET."));
    } else if (path == "/rating") {
        reply = req.method == "POST" ? rating(req) : HttpReply::text(405, QStringLiteral("Nur POST."));
    } else if (path.startsWith("/thumbs/")) {
        reply = get ? thumbnail(path.mid(8)) : HttpReply::text(405, QStringLiteral("Nur GET."));
    } else if (path.startsWith("/media/")) {
        reply = get ? media(path.mid(7)) : HttpReply::text(405, QStringLiteral("Nur GET."));
    } else if (path == "/") {
        reply =
            HttpReply::text(200, QStringLiteral("Kirondo-Demodienst. Inhalte unter /v2, Konfiguration unter "
                                                "/app_config.json.\n"));
    } else {
        reply = HttpReply::text(404, QStringLiteral("Nicht gefunden."));
    }
    if (m_options.verbose)
        std::fprintf(stderr, "%s %s -> %d\n", req.method.constData(), req.path.constData(), reply.status);
    return reply;
}

// The key is checked before the endpoint, so a request with a wrong key gets 401 even for an
// unknown endpoint. Every error from here on is JSON, unlike the plain text errors of the other
// branches.
HttpReply DemoServer::api(const HttpRequest &req) {
    if (req.headers.value("apikey") != m_options.apiKey.toUtf8())
        return jsonError(401, QStringLiteral("Ungültiger API-Schlüssel"));

    const QByteArray endpoint = req.path.mid(3); // "/channels", ...
    const Catalogue &cat = *m_catalogue;
    const QString base = baseUrl();

    if (endpoint == "/channels" || endpoint == "/categories") {
        if (req.method != "GET" && req.method != "HEAD") return jsonError(405, QStringLiteral("Nur GET."));
        Json list = Json::array();
        if (endpoint == "/channels") {
            for (const ChannelInfo &c : cat.channels())
                list.push_back(Json{{"id", c.id}, {"name", s(c.name)}, {"slug", s(c.slug)}});
            return HttpReply::json(200, dump(Json{{"channels", list}}));
        }
        for (const QString &c : cat.categories())
            list.push_back(Json{{"name", s(c)}});
        return HttpReply::json(200, dump(Json{{"categories", list}}));
    }

    static const QList<QByteArray> posts = {"/popular", "/list", "/series", "/program", "/item"};
    // The name is checked before the method: an unknown endpoint gives 404 whatever the method,
    // and a known one gives 405 unless it is POST.
    if (!posts.contains(endpoint)) return jsonError(404, QStringLiteral("Unbekannter Endpunkt"));
    if (req.method != "POST") return jsonError(405, QStringLiteral("Nur POST."));

    const auto form = formDecode(req.body);
    // Returns false for a missing, empty, non-numeric or overflowing field, and out is then 0.
    // Callers must check the result before using the value.
    auto intField = [&](const char *name, qint64 &out) {
        bool ok = false;
        out = field(form, QString::fromLatin1(name)).trimmed().toLongLong(&ok);
        return ok;
    };
    // Takes containers of pointers. value() yields 0 for an item nobody has opened and, unlike
    // operator[], adds no entry to m_views.
    auto itemList = [&](const auto &items) {
        Json list = Json::array();
        for (const auto *it : items)
            list.push_back(cat.toJson(*it, base, m_views.value(it->id)));
        return list;
    };

    if (endpoint == "/popular") {
        qint64 channel = 0;
        if (!intField("channel", channel))
            return jsonError(400, QStringLiteral("Feld „channel\" fehlt oder ist keine Zahl"));
        return HttpReply::json(200, dump(Json{{"results", itemList(cat.popular(int(channel)))}}));
    }
    if (endpoint == "/series") {
        qint64 channel = 0;
        if (!intField("channel", channel))
            return jsonError(400, QStringLiteral("Feld „channel\" fehlt oder ist keine Zahl"));
        Json list = Json::array();
        for (const SeriesInfo *si : cat.seriesOf(int(channel)))
            list.push_back(cat.seriesJson(*si));
        return HttpReply::json(200, dump(Json{{"series", list}}));
    }
    if (endpoint == "/list") {
        const QString operation = field(form, QStringLiteral("operation"));
        const QString query = field(form, QStringLiteral("query"));
        bool hasPage = false;
        // Called only for the presence flag: without the field the page is 1, but a field that is
        // there and empty or not a number is refused with 400.
        field(form, QStringLiteral("page"), &hasPage);
        qint64 page = 1;
        if (hasPage && !intField("page", page))
            return jsonError(400, QStringLiteral("Feld „page\" ist keine Zahl"));
        // Limiting the value before the cast to int keeps it in range: 0 and -3 become 1, and
        // 5000000000 becomes 1000000. The answer reports this limited page, not the number the
        // client sent.
        page = std::clamp<qint64>(page, 1, 1000000);
        Page result;
        // The query field has two roles: search words for "search", and a series id for "series".
        if (operation == QLatin1String("search"))
            result = cat.search(query, int(page));
        else if (operation == QLatin1String("series"))
            result = cat.seriesEpisodes(query, int(page));
        else
            return jsonError(400, QStringLiteral("Unbekannte Operation"));
        Json j = Json::object();
        j["page"] = page;
        j["pages"] = result.pages;
        j["results"] = itemList(result.items);
        return HttpReply::json(200, dump(j));
    }
    if (endpoint == "/program") {
        qint64 channel = 0;
        if (!intField("channel", channel))
            return jsonError(400, QStringLiteral("Feld „channel\" fehlt oder ist keine Zahl"));
        const QString dateText = field(form, QStringLiteral("date"));
        const QDate day = QDate::fromString(dateText, QStringLiteral("dd.MM.yyyy"));
        if (!day.isValid()) return jsonError(400, QStringLiteral("Feld „date\" muss TT.MM.JJJJ sein"));
        // Only an unreadable date is an error; when programme() has no entries the answer is 200
        // with an empty list. The entries are values, not pointers, so itemList cannot be used
        // here.
        const auto entries = cat.programme(int(channel), day, today());
        Json list = Json::array();
        for (const ItemSpec &it : entries)
            list.push_back(cat.toJson(it, base, m_views.value(it.id)));
        Json j = Json::object();
        j["channel"] = channel;
        j["date"] = s(dateText);
        j["results"] = list;
        return HttpReply::json(200, dump(j));
    }
    // "/item"
    qint64 id = 0;
    if (!intField("id", id)) return jsonError(404, QStringLiteral("Inhalt nicht gefunden"));
    const auto item = cat.find(id, today());
    if (!item) return jsonError(404, QStringLiteral("Inhalt nicht gefunden"));
    // Counted before the record is built, so the answer already includes this view: the first
    // counted call passes 1 as extraHits. Unknown ids have returned by now and never enter
    // m_views.
    if (field(form, QStringLiteral("countaufruf")) == QLatin1String("1")) ++m_views[id];
    return HttpReply::json(200, dump(cat.toJson(*item, base, m_views.value(id))));
}

QString DemoServer::aboutHtml() {
    // Paragraph tags are only for readers of the source: the app closes a
    // paragraph at a heading or a rule and joins the runs inside one without
    // spaces, so bold text and links stand in paragraphs of their own.
    return QStringLiteral(
        "<h2>Willkommen bei Kirondo</h2>\n"
        "<p><b>Dies ist der lokale Demodienst: Alle Sender, Sendungen und Videos sind frei "
        "erfunden.</b></p>\n"
        "<h2>Was ist Kirondo?</h2>\n"
        "<p>Kirondo ist eine Suchmaschine für die Mediatheken der Fernsehsender. Filme, Serien, "
        "Dokumentationen und Nachrichten findest du an einem Ort.\n"
        "Du kannst Sendungen bewerten, teilen und in der gewünschten Qualität herunterladen.</p>\n"
        "<h2>So funktioniert es</h2>\n"
        "<p>Gib links oben einen Suchbegriff ein, stöbere nach Sendern und Serien, im Programm der letzten "
        "drei "
        "Wochen oder in den Kategorien. Ein Klick auf eine Sendung zeigt alle Einzelheiten.</p>\n"
        "<hr>\n"
        "<h2>Kontakt</h2>\n"
        "<p><a href=\"https://example.org/kontakt\">Schreib uns über das Kontaktformular</a></p>\n"
        "<hr>\n"
        "<h2>Rechtliches</h2>\n"
        "<p><a href=\"https://example.org/impressum\">Impressum und Datenschutz</a></p>\n");
}

// The about page has no address of its own; it reaches the app inside this configuration.
HttpReply DemoServer::appConfig() const { return HttpReply::json(200, dump(adFreeAppConfig(aboutHtml()))); }

// The id is checked first, so an unknown item gives 404 even when the rating is invalid as well.
HttpReply DemoServer::rating(const HttpRequest &req) const {
    const auto form = formDecode(req.body);
    bool okId = false;
    const qint64 id = field(form, QStringLiteral("id")).toLongLong(&okId);
    const QString rateText = field(form, QStringLiteral("rate")).trimmed();
    bool okRate = false;
    const double rate = rateText.toDouble(&okRate);
    if (!okId || !m_catalogue->find(id, today()))
        return HttpReply::text(404, QStringLiteral("Diesen Inhalt gibt es nicht."));
    // Half steps from 0.5 to 5 only.
    if (!okRate || rate < 0.5 || rate > 5.0 || std::fmod(rate * 2.0, 1.0) != 0.0)
        return HttpReply::text(400, QStringLiteral("Ungültige Bewertung."));
    return HttpReply::text(
        200,
        QStringLiteral("Danke! Deine Bewertung (%1) wurde gespeichert.").arg(QString::number(rate, 'f', 1)));
}

// Expects "<id>.png". The picture is drawn on the first request and later taken from the cache
// until it is pushed out.
HttpReply DemoServer::thumbnail(const QByteArray &name) {
    if (!name.endsWith(".png")) return HttpReply::text(404, QStringLiteral("Nicht gefunden."));
    bool ok = false;
    const qint64 id = name.chopped(4).toLongLong(&ok);
    const auto item = ok ? m_catalogue->find(id, today()) : std::nullopt;
    if (!item) return HttpReply::text(404, QStringLiteral("Nicht gefunden."));
    QByteArray *cached = m_thumbs.object(id);
    QByteArray png;
    // The cache still owns the object, so its bytes are copied; implicit sharing makes that cheap.
    if (cached) {
        png = *cached;
    } else {
        const ChannelInfo *ch = m_catalogue->channel(item->channel);
        // A series index of -1 must not reach the cast to size_t, so such items get an empty
        // series name. An unknown channel gives an empty name and dark grey.
        ThumbnailText text{item->title,
                           item->series >= 0 ? m_catalogue->series()[std::size_t(item->series)].name
                                             : QString(),
                           ch ? ch->name : QString()};
        png = renderThumbnail(text, ch ? ch->colour : QColor(Qt::darkGray), quint64(id));
        // insert() takes ownership and may delete the object at once if it is larger than the
        // whole cache, so the reply uses the local png instead.
        m_thumbs.insert(id, new QByteArray(png), png.size());
    }
    HttpReply r;
    r.contentType = "image/png";
    r.body = png;
    r.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("max-age=3600")));
    return r;
}

// Fills out with the n bytes that start at offset. The result depends only on seed and position,
// so splitting a file into other chunk sizes gives the same file.
void DemoServer::fillMedia(quint64 seed, qint64 offset, char *out, qint64 n) {
    // An MP4-like file type box first, then noise that depends only on the
    // position, so any chunk can be made on its own.
    static const char ftyp[] = "\0\0\0\x18"
                               "ftypisom\0\0\x02\0"
                               "isomiso2";
    // The literal's closing zero byte is not counted: 4 + 12 + 8 leaves 24 bytes, the 0x18 in the
    // box's length field. The literal is split after \x18 because the f of ftyp would otherwise be
    // read as another hex digit.
    constexpr qint64 ftypSize = sizeof(ftyp) - 1;
    for (qint64 i = 0; i < n;) {
        const qint64 pos = offset + i;
        if (pos < ftypSize) {
            out[i++] = ftyp[pos];
            continue;
        }
        // Each word covers eight positions, and a chunk may start inside one. At offset 30 this is
        // word 3 from byte 6: two bytes are written, then word 4 follows from byte 0.
        const quint64 word = mix(seed * 0x9E3779B97F4A7C15ULL + quint64(pos / 8));
        const int from = int(pos % 8);
        // Shifting takes the lowest byte first, so the file is the same on machines of either byte
        // order.
        for (int b = from; b < 8 && i < n; ++b)
            out[i++] = char((word >> (8 * b)) & 0xFF);
    }
}

HttpReply DemoServer::media(const QByteArray &rest) const {
    // "<id>/<quality>.mp4"
    const QList<QByteArray> parts = rest.split('/');
    if (parts.size() != 2 || !parts[1].endsWith(".mp4"))
        return HttpReply::text(404, QStringLiteral("Nicht gefunden."));
    bool ok = false;
    const qint64 id = parts[0].toLongLong(&ok);
    const QString quality = QString::fromLatin1(parts[1].chopped(4));
    const auto item = ok ? m_catalogue->find(id, today()) : std::nullopt;
    // The quality must match an entry of this item's own list exactly, so a known name the item
    // lacks also gives 404.
    if (!item || !Catalogue::mediaQualities(*item).contains(quality))
        return HttpReply::text(404, QStringLiteral("Nicht gefunden."));
    HttpReply r;
    r.contentType = "video/mp4";
    r.streamLength = Catalogue::mediaSize(id, quality);
    // Folding the quality into the seed gives each quality of an item its own bytes. For id 1 and
    // "hd" the seed goes from 31 to 4165 (31 * 131 + 104) and then to 545715 (4165 * 131 + 100).
    quint64 seed = quint64(id) * 31;
    for (const QChar c : quality)
        seed = seed * 131 + c.unicode();
    // The seed is captured by value because the generator runs long after this method has
    // returned.
    r.generate = [seed](qint64 offset, char *out, qint64 n) { fillMedia(seed, offset, out, n); };
    r.throttleKBps = m_options.throttleKBps;
    return r;
}

} // namespace kirondo::demo
