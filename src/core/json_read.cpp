#include "core/json_read.h"

#include "core/error.h"

#include <QString>
#include <optional>
#include <string>

namespace kirondo {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape starting at text[pos], or -1.
int escapeAt(std::string_view text, std::size_t pos) {
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t k = pos + 2; k < pos + 6; ++k) {
        const int h = hexValue(text[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

bool isHigh(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One pass over the text: nothing when it nests too deeply, otherwise the text
// with every lone surrogate escape replaced (empty when none was). Exact for
// valid JSON; text that is not JSON fails in the parser anyway.
struct Scan {
    std::string patched;
};

std::optional<Scan> scan(std::string_view text) {
    Scan out;
    int depth = 0;
    bool inString = false;
    const auto patch = [&](std::size_t pos) {
        if (out.patched.empty()) out.patched.assign(text);
        out.patched.replace(pos, 6, "\\uFFFD");
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '"') {
                inString = false;
            } else if (c == '\\') {
                const int unit = escapeAt(text, i);
                if (unit < 0) {
                    ++i; // any other escape: skip the escaped character
                } else if (isHigh(unit) && isLow(escapeAt(text, i + 6))) {
                    i += 11; // a proper pair
                } else {
                    if (isHigh(unit) || isLow(unit)) patch(i);
                    i += 5;
                }
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) return std::nullopt;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return out;
}

} // namespace

Json readJson(std::string_view text) {
    const std::optional<Scan> s = scan(text);
    if (!s) throw Error(QStringLiteral("JSON nested deeper than %1 levels").arg(kMaxJsonDepth));
    const std::string_view source = s->patched.empty() ? text : std::string_view(s->patched);
    Json value = Json::parse(source.begin(), source.end(), nullptr, false);
    if (value.is_discarded()) throw Error(QStringLiteral("not JSON"));
    return value;
}

} // namespace kirondo
