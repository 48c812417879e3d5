#include "filmlist/word_trigrams.h"

#include <QChar>
#include <sqlite3.h>

#include <string_view>

namespace kirondo::filmlist {

namespace {

// The code point at p (at most end - p bytes) and its length in bytes; a
// byte that starts no valid sequence counts as one separator byte.
char32_t decode(const unsigned char *p, const unsigned char *end, int *len) {
    const unsigned char b = p[0];
    int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || end - p < n) {
        *len = 1;
        return 0;
    }
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            *len = 1;
            return 0;
        }
        c = (c << 6) | (p[i] & 0x3F);
    }
    *len = n;
    return c;
}

bool isWordChar(char32_t c) { return c != 0 && QChar::isLetterOrNumber(c); }

// A piece without its first character, and without its last one; its
// characters are whole (they were decoded).
std::string_view withoutFirst(std::string_view s) {
    std::size_t i = 1;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        ++i;
    return s.substr(i);
}

std::string_view withoutLast(std::string_view s) {
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    return s.substr(0, i);
}

int tokenize(Fts5Tokenizer *, void *ctx, int, const char *text, int size,
             int (*token)(void *, int, const char *, int, int, int)) {
    if (!text || size <= 0) return SQLITE_OK;
    const auto *begin = reinterpret_cast<const unsigned char *>(text);
    const auto *end = begin + size;
    // Byte offsets of the last three word characters of the current run.
    int starts[3] = {0, 0, 0};
    int inRun = 0;
    // The piece emitted last, for the marker between chaining runs.
    std::string_view last;
    bool lastFromEarlierRun = false;
    for (const unsigned char *p = begin; p < end;) {
        int len = 1;
        const char32_t c = decode(p, end, &len);
        const int at = int(p - begin);
        p += len;
        if (!isWordChar(c)) {
            inRun = 0;
            if (!last.empty()) lastFromEarlierRun = true;
            continue;
        }
        starts[0] = starts[1];
        starts[1] = starts[2];
        starts[2] = at;
        if (++inRun < 3) continue;
        const int from = starts[0];
        const int to = int(p - begin);
        const std::string_view piece(text + from, std::size_t(to - from));
        if (lastFromEarlierRun) {
            // "…bc" then "bc…": the two would chain into a phrase across the gap.
            if (withoutFirst(last) == withoutLast(piece)) {
                const int rc = token(ctx, 0, "\x01", 1, from, from);
                if (rc != SQLITE_OK) return rc;
            }
            lastFromEarlierRun = false;
        }
        const int rc = token(ctx, 0, piece.data(), int(piece.size()), from, to);
        if (rc != SQLITE_OK) return rc;
        last = piece;
    }
    return SQLITE_OK;
}

int create(void *, const char **, int, Fts5Tokenizer **out) {
    // No state: every call of tokenize stands alone.
    static char none;
    *out = reinterpret_cast<Fts5Tokenizer *>(&none);
    return SQLITE_OK;
}

void destroy(Fts5Tokenizer *) {}

} // namespace

bool registerWordTrigrams(sqlite3 *db) {
    fts5_api *api = nullptr;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &s, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_pointer(s, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(s);
    sqlite3_finalize(s);
    if (!api || api->iVersion < 2) return false;
    static fts5_tokenizer methods{create, destroy, tokenize};
    return api->xCreateTokenizer(api, kWordTrigramTokenizer, nullptr, &methods, nullptr) == SQLITE_OK;
}

} // namespace kirondo::filmlist
