#include "core/cache.h"

#include "core/api.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json_read.h"
#include "core/platform/services.h"
#include "core/records.h"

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

} // namespace

const Json &Cache::ch() { return channels(); }
const Json &Cache::cat() { return categories(); }

void Cache::setForTesting(Json ch, Json cat) {
    channels() = std::move(ch);
    categories() = std::move(cat);
}

QCoro::Task<> Cache::init() {
    bool needRefresh = true;
    try {
        auto &store = platform::preferenceStore();
        const qint64 ts = store.getInt(QString::fromLatin1("ts")).value_or(0);
        // Written as a comparison so that no odd stored value can overflow; a
        // time in the future counts as fresh.
        if (ts > clock::nowMillis() - kMaxAgeMs) {
            const auto chText = store.getString(QString::fromLatin1("ch"));
            const auto catText = store.getString(QString::fromLatin1("cat"));
            if (chText && catText) {
                channels() = decodeList(*chText);
                categories() = decodeList(*catText);
                needRefresh = false;
            }
        }
    } catch (...) {
        // Unavailable store or unreadable copy: fetch afresh below.
    }
    if (needRefresh) co_await refresh();
}

QCoro::Task<> Cache::refresh() {
    try {
        channels() = co_await Api::channels();
        categories() = co_await Api::categories();
    } catch (...) {
        // Keep whatever each list holds; nothing is stored, so the next start tries again.
        co_return;
    }
    try {
        auto &store = platform::preferenceStore();
        const auto attempt = [](auto &&write) {
            try {
                write();
            } catch (...) {
            }
        };
        attempt([&] { store.setString(QString::fromLatin1("ch"), encodeList(channels())); });
        attempt([&] { store.setString(QString::fromLatin1("cat"), encodeList(categories())); });
        attempt([&] { store.setInt(QString::fromLatin1("ts"), clock::nowMillis()); });
    } catch (...) {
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
            break;
        }
    }
    return QString::fromLatin1("Sender ") + textForm(id);
}

} // namespace kirondo
