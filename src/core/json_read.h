#pragma once
// Reading JSON text that comes from outside the program.
#include "wire/json.h"

#include <string_view>

namespace kirondo {

// Deepest nesting of arrays and objects that readJson accepts. Real answers
// nest a handful of levels; far deeper values would overflow the stack when
// they are copied or written out, since both recurse.
inline constexpr int kMaxJsonDepth = 256;

// Reads service answers, the configuration and the preference file. Throws
// kirondo::Error when the text is not JSON or nests deeper than kMaxJsonDepth.
// A lone UTF-16 surrogate escape ("\ud800" without its partner) reads as
// U+FFFD, so one bad character does not cost the whole answer.
Json readJson(std::string_view text);

} // namespace kirondo
