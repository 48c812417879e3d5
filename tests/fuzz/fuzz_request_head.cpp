// The strict reading of request heads in front of the HTTP server: whatever
// arrives, it never reads past the bytes it was given, an accepted head ends
// at its empty line and reads the same when cut there, a shorter piece of it
// is never taken for a whole head, and a body beyond the limit is never taken.
#include "fuzz_support.h"
#include "service/request_head.h"

using namespace kirondo;
using kirondo::service::readRequestHead;
using kirondo::service::RequestHead;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray b = fuzz::bytes(data, size);
    constexpr qint64 kMaxBody = 64 * 1024;
    const RequestHead h = readRequestHead(b, kMaxBody);
    switch (h.verdict) {
    case RequestHead::Verdict::incomplete:
        FUZZ_CHECK(b.size() <= service::kMaxHeadBytes + 2);
        break;
    case RequestHead::Verdict::refuse:
        FUZZ_CHECK(h.status >= 400 && h.status < 600);
        FUZZ_CHECK(!h.message.isEmpty());
        FUZZ_CHECK(h.close);
        break;
    case RequestHead::Verdict::ok: {
        FUZZ_CHECK(h.headBytes > 0 && h.headBytes <= b.size());
        FUZZ_CHECK(h.headBytes <= service::kMaxHeadBytes);
        FUZZ_CHECK(b[h.headBytes - 1] == '\n');
        FUZZ_CHECK(h.bodyBytes >= 0 && h.bodyBytes <= kMaxBody);
        const RequestHead cut = readRequestHead(b.first(h.headBytes), kMaxBody);
        FUZZ_CHECK(cut.verdict == RequestHead::Verdict::ok && cut.headBytes == h.headBytes &&
                   cut.bodyBytes == h.bodyBytes && cut.close == h.close);
        const RequestHead shorter = readRequestHead(b.first(h.headBytes - 1), kMaxBody);
        FUZZ_CHECK(shorter.verdict != RequestHead::Verdict::ok);
        break;
    }
    }
    return 0;
}
