#pragma once
// The tokenizer of the trigram table: the three-character pieces of each run
// of letters and digits, none across a space or a sign. A part of a word the
// search looks for consists of letters and digits only, so the pieces across
// word boundaries (half of all) were never asked for.
//
// Two neighbouring runs whose pieces chain into each other ("abc" then "bcd")
// would read as one word "abcd" in a phrase; a marker token between them keeps
// the pieces of different words apart.
struct sqlite3;

namespace kirondo::filmlist {

inline constexpr const char *kWordTrigramTokenizer = "wordtrigram";

// Registers the tokenizer on db under kWordTrigramTokenizer.
bool registerWordTrigrams(sqlite3 *db);

} // namespace kirondo::filmlist
