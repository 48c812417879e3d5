// The validators file beside the index: whatever it holds, reading it and
// asking it for a source never throws, and a file taken as sound gives
// only text validators.
#include "fuzz_support.h"
#include "service/updater.h"

using namespace kirondo;
using kirondo::service::Json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray b = fuzz::bytes(data, size);
    const std::optional<Json> saved = service::parseSavedState(b);
    if (!saved) return 0;
    FUZZ_CHECK(saved->is_object());
    if (const auto it = saved->find("sources"); it != saved->end()) {
        for (const auto &[source, validators] : it->items()) {
            const Json v = service::savedValidators(*saved, source);
            FUZZ_CHECK(v == validators);
            for (const auto &[name, value] : v.items())
                FUZZ_CHECK(value.is_string());
        }
    }
    const auto sources = saved->find("sources");
    if (sources == saved->end() || !sources->contains("\x01not there"))
        FUZZ_CHECK(service::savedValidators(*saved, "\x01not there").empty());
    return 0;
}
