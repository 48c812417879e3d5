// The about text's HTML reader: any text parses, and every segment keeps the
// reader's promises.
#include "core/html.h"
#include "fuzz_support.h"

using namespace kirondo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString html = fuzz::text(fuzz::bytes(data, size));
    const QList<detail::Seg> segs = detail::parse(html);
    for (const detail::Seg &s : segs) {
        FUZZ_CHECK(s.kind == u"t" || s.kind == u"h" || s.kind == u"hr" || s.kind == u"a", s.kind);
        FUZZ_CHECK(s.text == s.text.trimmed(), s.text);
        FUZZ_CHECK(s.kind != u"hr" || s.text.isEmpty(), s.text);
        FUZZ_CHECK(s.kind == u"a" || s.href.isEmpty(), s.href);
        FUZZ_CHECK(s.kind != u"t" || !s.text.isEmpty());
        // Nothing is made up: every text and address is a piece of the input
        // with tags taken out, so it never grows past it.
        FUZZ_CHECK(s.text.size() <= html.size() && s.href.size() <= html.size());
        if (s.kind == u"t") FUZZ_CHECK(html.contains(s.text), s.text);
        if (s.kind == u"a") FUZZ_CHECK(html.contains(s.href), s.href);
    }
    return 0;
}
