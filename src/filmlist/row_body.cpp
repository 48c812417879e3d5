/*
 * Packs the seven long texts of an entry into one value and reads them back. packBody() lays them
 * out behind a method byte, a set of such results trains the dictionary, and BodyWriter::store()
 * turns a packed body into a zstd frame where that is shorter. BodyReader::read() picks the way
 * back from the method byte and hands out views, not copies. Writer and reader must be given the
 * same dictionary, as the frames carry no id to tell a mismatch by.
 */
#include "filmlist/row_body.h"

#include <zdict.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace kirondo::filmlist {

namespace {

constexpr char kRaw = 0;
constexpr char kZstd = 1;
constexpr int kLevel = 3;
constexpr std::size_t kDictionaryBytes = 64 * 1024;
// A body is a few hundred bytes; anything near this is no body of ours.
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;
constexpr std::size_t kFieldCount = 7;

// Lowest seven bits first, the high bit set on each byte but the last: 300 goes out as 0xAC 0x02,
// and 0 as a single zero byte.
void putLength(std::string &out, std::size_t n) {
    while (n >= 0x80) {
        out += char((n & 0x7F) | 0x80);
        n >>= 7;
    }
    out += char(n);
}

// Moves in past the length it reads. It gives up after five bytes, so a run of bytes with the high
// bit set ends in false; in may then be partly consumed.
bool getLength(std::string_view &in, std::size_t &n) {
    n = 0;
    for (int shift = 0; shift < 35; shift += 7) {
        if (in.empty()) return false;
        const auto b = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        n |= std::size_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// This order is the stored order for both directions: moving a field would make existing bodies
// come back with their texts swapped.
std::array<std::string_view *, kFieldCount> fieldsOf(BodyFields &f) {
    return {&f.description, &f.url, &f.urlSmall, &f.urlHd, &f.website, &f.subtitle, &f.geo};
}

// The fields of a packed text after its method byte.
bool unpack(std::string_view in, BodyFields &out) {
    const auto fields = fieldsOf(out);
    for (std::size_t i = 0; i + 1 < kFieldCount; ++i) {
        std::size_t n = 0;
        // Checked before cutting: substr() would quietly return less than n bytes, and
        // remove_prefix() past the end is undefined.
        if (!getLength(in, n) || n > in.size()) return false;
        *fields[i] = in.substr(0, n);
        in.remove_prefix(n);
    }
    *fields[kFieldCount - 1] = in;
    return true;
}

} // namespace

std::string packBody(const BodyFields &fields) {
    BodyFields f = fields;
    const auto all = fieldsOf(f);
    // Two length bytes per field are enough for texts up to 16383 bytes; beyond that the string at
    // worst grows once more.
    std::size_t size = 1 + kFieldCount * 2;
    for (const auto *v : all)
        size += v->size();
    std::string out;
    out.reserve(size);
    out += kRaw;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (i + 1 < kFieldCount) putLength(out, all[i]->size());
        out.append(*all[i]);
    }
    return out;
}

std::optional<std::string> trainBodyDictionary(const std::vector<std::string_view> &samples) {
    // zstd needs some material per byte of dictionary; fewer samples give a
    // dictionary that costs more than it saves.
    if (samples.size() < 1000) return std::nullopt;
    std::string all;
    std::vector<size_t> sizes;
    sizes.reserve(samples.size());
    for (const std::string_view s : samples) {
        // The method byte is left out because store() compresses without it too. No sample may be
        // empty: substr(1) would throw.
        all.append(s.substr(1));
        sizes.push_back(s.size() - 1);
    }
    // About a tenth of the material at most: a larger dictionary only
    // repeats the samples.
    const std::size_t bytes = std::min(kDictionaryBytes, all.size() / 10);
    // With 300000 bytes of material the dictionary gets 30000; the upper limit is reached at
    // 655360 bytes, and below 10240 there is no dictionary.
    if (bytes < 1024) return std::nullopt;
    std::string dict(bytes, '\0');
    const size_t n = ZDICT_trainFromBuffer(dict.data(), dict.size(), all.data(), sizes.data(),
                                           unsigned(sizes.size()));
    if (ZDICT_isError(n) || n == 0) return std::nullopt;
    dict.resize(n);
    return dict;
}

BodyWriter::BodyWriter(std::string_view dictionary) {
    if (dictionary.empty()) return;
    auto *cdict = ZSTD_createCDict(dictionary.data(), dictionary.size(), kLevel);
    auto *cctx = ZSTD_createCCtx();
    // The content size in the frame sizes the reader's buffer; the
    // dictionary's id and a checksum would only repeat what the index knows.
    if (!cdict || !cctx || ZSTD_isError(ZSTD_CCtx_refCDict(cctx, cdict)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 0)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_dictIDFlag, 0))) {
        // Freeing null is allowed, so it does not matter which step failed. The members stay null,
        // and store() then passes bodies on uncompressed.
        ZSTD_freeCDict(cdict);
        ZSTD_freeCCtx(cctx);
        return;
    }
    m_cdict = cdict;
    m_cctx = cctx;
}

BodyWriter::~BodyWriter() {
    // The context refers to the dictionary, so it goes first.
    ZSTD_freeCCtx(static_cast<ZSTD_CCtx *>(m_cctx));
    ZSTD_freeCDict(static_cast<ZSTD_CDict *>(m_cdict));
}

std::optional<std::string> BodyWriter::store(const std::string &packed) {
    if (!m_cdict || packed.empty() || packed[0] != kRaw) return packed;
    const std::size_t inSize = packed.size() - 1;
    // The bound covers the worst case, so the output always fits. The buffer is kept between calls
    // to save an allocation per row.
    m_buf.resize(1 + ZSTD_compressBound(inSize));
    m_buf[0] = kZstd;
    const size_t n = ZSTD_compress2(static_cast<ZSTD_CCtx *>(m_cctx), m_buf.data() + 1, m_buf.size() - 1,
                                    packed.data() + 1, inSize);
    if (ZSTD_isError(n)) return std::nullopt;
    // Stored as it is when compressing gains nothing (short bodies).
    if (n >= inSize) return packed;
    return std::string(m_buf.data(), 1 + n);
}

BodyReader::BodyReader(std::string_view dictionary) {
    if (dictionary.empty()) return;
    m_ddict = ZSTD_createDDict(dictionary.data(), dictionary.size());
    m_dctx = ZSTD_createDCtx();
    if (!m_ddict || !m_dctx) {
        // One of the two may exist; both are dropped so that m_ddict alone tells whether frames
        // can be read.
        ZSTD_freeDDict(static_cast<ZSTD_DDict *>(m_ddict));
        ZSTD_freeDCtx(static_cast<ZSTD_DCtx *>(m_dctx));
        m_ddict = m_dctx = nullptr;
    }
}

BodyReader::~BodyReader() {
    ZSTD_freeDDict(static_cast<ZSTD_DDict *>(m_ddict));
    ZSTD_freeDCtx(static_cast<ZSTD_DCtx *>(m_dctx));
}

// Reading another body into the same buf invalidates the views of an earlier compressed one.
// Decompressing changes the shared context despite const, so two threads must not use one reader
// at the same time.
bool BodyReader::read(std::string_view stored, std::string &buf, BodyFields &out) const {
    out = {};
    bool ok = false;
    if (!stored.empty() && stored[0] == kRaw) {
        ok = unpack(stored.substr(1), out);
    } else if (!stored.empty() && stored[0] == kZstd && m_ddict) {
        const std::string_view frame = stored.substr(1);
        // The size is the frame's own claim, so it is checked before buf grows to it.
        const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
        if (size != ZSTD_CONTENTSIZE_UNKNOWN && size != ZSTD_CONTENTSIZE_ERROR && size <= kMaxBody) {
            buf.resize(std::size_t(size));
            const size_t n = ZSTD_decompress_usingDDict(static_cast<ZSTD_DCtx *>(m_dctx), buf.data(), buf.size(),
                                                        frame.data(), frame.size(),
                                                        static_cast<ZSTD_DDict *>(m_ddict));
            ok = !ZSTD_isError(n) && n == size && unpack(std::string_view(buf.data(), n), out);
        }
    }
    // unpack() may have set some fields before it failed.
    if (!ok) out = {};
    return ok;
}

} // namespace kirondo::filmlist
