// The remote configuration: a Content-Type line and a body, decoded and read
// as the start-up does; a usable file gives exactly its members.
#include "core/ads.h"
#include "core/error.h"
#include "core/json_read.h"
#include "core/net.h"
#include "fuzz_support.h"
#include "wire/json.h"

using namespace kirondo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray b = fuzz::bytes(data, size);
    const qsizetype nl = b.indexOf('\n');
    const QByteArray contentType = nl < 0 ? QByteArray("application/json") : b.left(nl);
    const QByteArray body = nl < 0 ? b : b.mid(nl + 1);
    try {
        const QByteArray utf8 = net::decodeBody(body, contentType).toUtf8();
        const Json value = readJson(std::string_view(utf8.constData(), std::size_t(utf8.size())));
        const AdConfig c = AdConfig::fromJson(value);
        // Taken as given: the About text and a present frequency are the file's own.
        if (const auto it = value.find("about_html"); it != value.end() && it->is_string())
            FUZZ_CHECK(c.about_html == QString::fromStdString(it->get<std::string>()), c.about_html);
        else
            FUZZ_CHECK(c.about_html.isEmpty(), c.about_html);
        const auto inter = value.find("interstitials");
        if (inter == value.end() || inter->is_null() || !inter->contains("frequency") ||
            (*inter)["frequency"].is_null())
            FUZZ_CHECK(c.interstitials.frequency == 5);
        else
            FUZZ_CHECK(c.interstitials.frequency == (*inter)["frequency"].get<qint64>());
    } catch (const Error &) {
    }
    return 0;
}
