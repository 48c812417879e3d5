// Stored bodies as a damaged index file might hold them: any bytes read
// with and without a dictionary end in fields or in a clean refusal, and the
// fields always lie inside the bytes or the buffer the reader filled.
#include "filmlist/row_body.h"
#include "fuzz_support.h"

#include <string>
#include <vector>

using namespace kirondo::filmlist;

namespace {

const std::string &dictionary() {
    static const std::string dict = [] {
        std::vector<std::string> samples;
        for (int i = 0; i < 3000; ++i) {
            const std::string n = std::to_string(i * 7919 % 10007);
            samples.push_back(packBody({"Eine Sendung über " + n + " Dinge, die Welt und das Wetter.",
                                        "https://cdn.example.de/" + n + "/video_960x540.mp4", "40|640x360.mp4",
                                        "40|1920x1080.mp4", "https://www.example.de/video/" + n, "",
                                        i % 3 ? "" : "DE"}));
        }
        return trainBodyDictionary(std::vector<std::string_view>(samples.begin(), samples.end()))
            .value_or(std::string());
    }();
    return dict;
}

bool inside(std::string_view field, std::string_view a, std::string_view b) {
    const auto within = [&](std::string_view r) {
        return field.empty() || (field.data() >= r.data() && field.data() + field.size() <= r.data() + r.size());
    };
    return within(a) || within(b);
}

void check(const BodyReader &reader, std::string_view stored) {
    std::string buf;
    BodyFields f;
    const bool ok = reader.read(stored, buf, f);
    const std::string_view fields[] = {f.description, f.url, f.urlSmall, f.urlHd, f.website, f.subtitle, f.geo};
    for (std::string_view v : fields) {
        if (!ok) FUZZ_CHECK(v.empty());
        FUZZ_CHECK(inside(v, stored, buf));
    }
    if (!ok) return;
    // What was read packs and reads back to the same fields.
    const std::string again = packBody(f);
    BodyFields g;
    std::string buf2;
    FUZZ_CHECK(BodyReader().read(again, buf2, g));
    FUZZ_CHECK(g.description == f.description && g.url == f.url && g.urlSmall == f.urlSmall &&
               g.urlHd == f.urlHd && g.website == f.website && g.subtitle == f.subtitle && g.geo == f.geo);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const BodyReader plain;
    static const BodyReader withDictionary(dictionary());
    FUZZ_CHECK(withDictionary.hasDictionary());
    const std::string_view stored(reinterpret_cast<const char *>(data), size);
    check(plain, stored);
    check(withDictionary, stored);
    // The bytes as fields, stored compressed: they read back whole.
    static BodyWriter writer(dictionary());
    const std::string packed = packBody({stored, stored.substr(0, size / 2), {}, stored.substr(size / 3), {}, {}, "DE"});
    const auto kept = writer.store(packed);
    FUZZ_CHECK(kept.has_value());
    std::string buf;
    BodyFields f;
    FUZZ_CHECK(withDictionary.read(*kept, buf, f));
    FUZZ_CHECK(f.description == stored && f.url == stored.substr(0, size / 2) && f.urlHd == stored.substr(size / 3) &&
               f.geo == "DE");
    return 0;
}
