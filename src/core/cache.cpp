#include "core/cache.h"

#include "core/api.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json_read.h"
#include "core/platform/services.h"
#include "core/records.h"
#include "core/settings.h"

#include <QTimer>
#include <functional>

namespace kirondo {
namespace {

constexpr qint64 kMaxAgeMs = 2'592'000'000; // 30 days

Json &channels() {
    static Json list = Json::array();
    return list;
}

Json &categories() {
    static Json list = Json::array();
    return list;
}

Json decodeList(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    Json value = readJson(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    if (!value.is_array()) throw Error(QString::fromLatin1("stored list is unreadable"));
    return value;
}

QString encodeList(const Json &list) {
    return QString::fromStdString(list.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Numeric equality; a channel whose id is not a number never matches.
bool sameId(const Json &channelId, qint64 wanted) {
    if (channelId.is_number_unsigned()) return wanted >= 0 && channelId.get<quint64>() == quint64(wanted);
    if (channelId.is_number_integer()) return channelId.get<qint64>() == wanted;
    if (channelId.is_number_float()) return channelId.get<double>() == double(wanted);
    return false;
}

// What this run has done about the lists beyond the start-up load.
struct RunState {
    quint64 gen = 0;           // bumped by setForTesting: older work is dropped
    bool fetching = false;     // a fetch of the lists is under way or queued
    bool unknownAsked = false; // the one fetch for an unknown channel is used
    bool incomplete = false;   // the last refresh failed; the next answer retries
    bool listening = false;
};

RunState &run() {
    static RunState r;
    return r;
}

void bump() { Cache::changed().set(Cache::changed().value() + 1); }

QString key(const char *name) { return QString::fromLatin1(name); }

// Stores without waiting; a failed write is ignored.
void attempt(const std::function<void()> &write) {
    try {
        write();
    } catch (...) {
        logCaught("storing a list");
    }
}

// Started from the event loop, never from inside the caller: chName runs while
// views paint, and an answer from the response cache would arrive at once.
void later(std::function<QCoro::Task<>()> work) {
    const quint64 gen = run().gen;
    QTimer::singleShot(0, [gen, work = std::move(work)] {
        if (gen != run().gen) return;
        work();
    });
}

QCoro::Task<> refetchChannels() {
    const quint64 gen = run().gen;
    struct Done {
        quint64 gen;
        ~Done() {
            if (gen == run().gen) run().fetching = false;
        }
    } done{gen};
    Json list;
    try {
        list = co_await Api::channels();
    } catch (...) {
        logCaught("fetching the channels");
        co_return;
    }
    if (gen != run().gen) co_return;
    channels() = std::move(list);
    bump();
    // Kept for the next start only when the stored copy is this service's.
    try {
        auto &store = platform::preferenceStore();
        if (store.getString(key("src")) == Settings::current().identity())
            attempt([&] { store.setString(key("ch"), encodeList(channels())); });
    } catch (...) {
        logCaught("storing the channels");
    }
}

void listenForAnswers() {
    if (run().listening) return;
    run().listening = true;
    Api::answered().addListener([] {
        if (!run().incomplete || run().fetching) return;
        run().fetching = true;
        later([] { return Cache::refresh(); });
    });
}

} // namespace

Observable<int> &Cache::changed() {
    static Observable<int> generation(0);
    return generation;
}

const Json &Cache::ch() { return channels(); }
const Json &Cache::cat() { return categories(); }
bool Cache::fetching() { return run().fetching; }

void Cache::setForTesting(Json ch, Json cat) {
    ++run().gen;
    run().fetching = false;
    run().unknownAsked = false;
    run().incomplete = false;
    channels() = std::move(ch);
    categories() = std::move(cat);
    bump();
}

QCoro::Task<> Cache::init() {
    listenForAnswers();
    bool needRefresh = true;
    try {
        auto &store = platform::preferenceStore();
        const qint64 ts = store.getInt(key("ts")).value_or(0);
        // Written as a comparison so that no odd stored value can overflow; a
        // time in the future counts as fresh.
        if (ts > clock::nowMillis() - kMaxAgeMs) {
            // A copy without "src" is some other service's as well.
            const auto src = store.getString(key("src"));
            const auto chText = store.getString(key("ch"));
            const auto catText = store.getString(key("cat"));
            if (src && *src == Settings::current().identity() && chText && catText) {
                channels() = decodeList(*chText);
                bump();
                categories() = decodeList(*catText);
                bump();
                needRefresh = false;
            }
        }
    } catch (...) {
        logCaught("reading the stored lists");
        // Unavailable store or unreadable copy: fetch afresh below.
    }
    if (needRefresh) co_await refresh();
}

QCoro::Task<> Cache::refresh() {
    const quint64 gen = run().gen;
    run().fetching = true;
    struct Done {
        quint64 gen;
        ~Done() {
            if (gen == run().gen) run().fetching = false;
        }
    } done{gen};
    // Asked for now, so that a change of settings meanwhile cannot label the
    // lists with the wrong service.
    const QString identity = Settings::current().identity();
    try {
        Json ch = co_await Api::channels();
        if (gen != run().gen) co_return;
        channels() = std::move(ch);
        bump();
        Json cat = co_await Api::categories();
        if (gen != run().gen) co_return;
        categories() = std::move(cat);
        bump();
    } catch (...) {
        logCaught("fetching the channels and categories");
        // Keep whatever each list holds; nothing is stored, so the next start
        // tries again, and so does the next answer of the service in this run.
        if (gen == run().gen) run().incomplete = true;
        co_return;
    }
    run().incomplete = false;
    try {
        auto &store = platform::preferenceStore();
        attempt([&] { store.setString(key("ch"), encodeList(channels())); });
        attempt([&] { store.setString(key("cat"), encodeList(categories())); });
        attempt([&] { store.setString(key("src"), identity); });
        attempt([&] { store.setInt(key("ts"), clock::nowMillis()); });
    } catch (...) {
        logCaught("storing the lists");
    }
}

QString Cache::chName(const Json &id) {
    const qint64 wanted = readInt(id);
    const Json &list = channels();
    if (list.is_array()) {
        for (const Json &channel : list) {
            const Json *cid = member(channel, "id");
            if (!cid || !sameId(*cid, wanted)) continue;
            if (const Json *name = member(channel, "name")) return textForm(*name);
            return QString::fromLatin1("Sender ") + textForm(id);
        }
    }
    // Not listed: the list may be older than the service's programmes.
    RunState &r = run();
    if (!r.unknownAsked && !r.fetching) {
        r.unknownAsked = true;
        r.fetching = true;
        later(refetchChannels);
    }
    return QString::fromLatin1("Sender ") + textForm(id);
}

} // namespace kirondo
