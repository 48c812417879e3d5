// Finding a page's preview picture: any bytes parse, the answer is an http or
// https address with a host or nothing, and decoding character references
// never makes a text longer.
#include "fuzz_support.h"
#include "service/picture_page.h"

using namespace kirondo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray html = fuzz::bytes(data, size);
    static const QUrl page(QStringLiteral("https://www.sender.example/mediathek/sendung/1?x=1"));
    const QUrl found = service::previewPictureAddress(html, page);
    if (!found.isEmpty()) {
        FUZZ_CHECK(found.isValid(), found.toString());
        FUZZ_CHECK(found.scheme() == u"http" || found.scheme() == u"https", found.toString());
        FUZZ_CHECK(!found.host().isEmpty(), found.toString());
        // Nothing is found where no meta tag could stand.
        FUZZ_CHECK(html.contains('<'));
    }
    const QString text = fuzz::text(html);
    const QString decoded = service::decodeCharacterReferences(text);
    FUZZ_CHECK(decoded.size() <= text.size(), text, decoded);
    if (!text.contains(QLatin1Char('&'))) FUZZ_CHECK(decoded == text, text, decoded);
    return 0;
}
