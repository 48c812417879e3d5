/*
 * Streams a film list, plain or xz-compressed, from a QIODevice and hands out one cleaned-up
 * record per call. Input supplies a window of decoded bytes between p and e, and the parser
 * functions consume it by advancing p, so the whole list is not held in memory. next() walks the
 * members of the outer object and needs the column header before the first entry. readEntry()
 * fills m_fields, then finishEntry() turns them into a FilmRecord, inheriting channel and topic
 * from earlier entries. Unusable entries are counted and skipped, while broken syntax or a source
 * error goes through fail() and ends the reading for good.
 */
#include "filmlist/filmlist_reader.h"

#include <QDateTime>
#include <QIODevice>
#include <QTimeZone>
#include <cstring>
#include <lzma.h>
#include <vector>

namespace kirondo::filmlist {

namespace {

// Bounds the recursion of skipValue(), so deeply nested input ends in an error instead of
// exhausting the stack.
constexpr int kMaxDepth = 64;
// Limits only the stored notes and entry numbers; the skip counters go on past it.
constexpr int kMaxSkipNotes = 20;
// 256 shifted left by 20 bits is 268435456 bytes (256 MiB), the most the xz decoder may allocate.
constexpr std::uint64_t kXzMemLimit = 256ull << 20;

bool isWs(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Only s is folded to lower case, so prefix must already be lower case. Only ASCII letters are
// folded, independent of the locale.
bool startsWithNoCase(const std::string &s, std::size_t at, const char *prefix) {
    const std::size_t n = std::strlen(prefix);
    if (s.size() < at + n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[at + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Colon and square brackets are allowed for ports and IPv6 literals. An '@' is not, so an address
// with user information before the host is refused.
bool hostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
}

// Length of the "http://" or "https://" scheme at the start, 0 when neither.
std::size_t httpSchemeLength(const std::string &s) {
    if (startsWithNoCase(s, 0, "https://")) return 8;
    if (startsWithNoCase(s, 0, "http://")) return 7;
    return 0;
}

// Position of "://" after a run of scheme letters at the start, npos when none.
std::size_t schemeEnd(const std::string &s) {
    std::size_t i = 0;
    while (i < s.size() &&
           ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z') ||
            (i > 0 && ((s[i] >= '0' && s[i] <= '9') || s[i] == '+' || s[i] == '-' || s[i] == '.'))))
        ++i;
    // i may equal s.size() here; compare() accepts that position and sees an empty rest, which
    // does not match.
    if (i > 0 && s.compare(i, 3, "://") == 0) return i;
    return std::string::npos;
}

// Accepts the whole text or nothing: no spaces, no trailing characters. The limit of 18
// characters, sign included, keeps the value below 10^18, so the accumulation cannot overflow a
// qint64.
std::optional<qint64> parseInt(const std::string &s, bool allowSign) {
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::size_t i = 0;
    bool neg = false;
    if (allowSign && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        i = 1;
    }
    // A lone sign has no digits and is refused.
    if (i == s.size()) return std::nullopt;
    qint64 v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return neg ? -v : v;
}

// Returns seconds, or -1 for text that is not three colon-separated numbers. "01:30:05" gives 3600
// + 1800 + 5 = 5405. The shortest accepted form, "0:0:0", has five characters.
int parseDuration(const std::string &s) {
    // HH:MM:SS
    if (s.size() < 5) return -1;
    int parts[3] = {0, 0, 0};
    int n = 0;
    int digits = 0;
    for (char c : s) {
        if (c == ':') {
            // Each colon needs digits before it, and a third colon is refused, which also keeps n
            // a valid index into parts.
            if (digits == 0 || ++n > 2) return -1;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 6) return -1;
            parts[n] = parts[n] * 10 + (c - '0');
        } else {
            return -1;
        }
    }
    // Two colons must have been seen and digits must follow the last one, so "10:20:" fails. Only
    // minutes and seconds are held below 60.
    if (n != 2 || digits == 0 || parts[1] > 59 || parts[2] > 59) return -1;
    return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

// Datum "DD.MM.YYYY" and Zeit "HH:MM[:SS]" in German time, for lists without DatumL.
std::optional<qint64> parseGermanDate(const std::string &date, const std::string &time) {
    const QDate d = QDate::fromString(QString::fromStdString(date), QStringLiteral("dd.MM.yyyy"));
    if (!d.isValid()) return std::nullopt;
    // Midnight stands in for a missing or unreadable time, so a valid date is still used.
    QTime t(0, 0);
    if (!time.empty()) {
        const QString ts = QString::fromStdString(time);
        // Five characters can only be the form without seconds; other lengths are tried with
        // seconds.
        t = QTime::fromString(ts, ts.size() == 5 ? QStringLiteral("HH:mm") : QStringLiteral("HH:mm:ss"));
        if (!t.isValid()) t = QTime(0, 0);
    }
    // Built once and reused, since this can run for each entry. The zone's rules supply the offset
    // valid on that date, summer time included.
    static const QTimeZone berlin("Europe/Berlin");
    return QDateTime(d, t, berlin).toSecsSinceEpoch();
}

// Does no checking of its own: readEscape() must pass a code point that is not a surrogate and is
// at most 0x10FFFF. For example 0x20AC takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string *dst, char32_t cp) {
    if (cp < 0x80) {
        dst->push_back(char(cp));
    } else if (cp < 0x800) {
        dst->push_back(char(0xC0 | (cp >> 6)));
        dst->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        dst->push_back(char(0xE0 | (cp >> 12)));
        dst->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        dst->push_back(char(0x80 | (cp & 0x3F)));
    } else {
        dst->push_back(char(0xF0 | (cp >> 18)));
        dst->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        dst->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        dst->push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Bytes of the first n UTF-16 units of UTF-8 text; npos when the text is
// shorter or n ends inside a surrogate pair.
std::size_t utf16PrefixBytes(const std::string &s, std::size_t n) {
    // The lead byte alone gives the sequence length, so the text must already be valid UTF-8,
    // which readEntry() has checked. Four-byte sequences count as two units because UTF-16 stores
    // them as a surrogate pair. For an 'a' followed by U+1F600, n = 1 gives 1 byte, n = 2 gives
    // npos, and n = 3 gives 5 bytes.
    std::size_t units = 0;
    std::size_t i = 0;
    while (units < n) {
        if (i >= s.size()) return std::string::npos;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        units += len == 4 ? 2 : 1;
        i += len;
    }
    if (units != n || i > s.size()) return std::string::npos;
    return i;
}

} // namespace

// Strict check: overlong forms, surrogates, values above 0x10FFFF and cut-off sequences all fail.
// Empty input is valid.
bool validUtf8(const char *data, std::size_t size) {
    const auto *s = reinterpret_cast<const unsigned char *>(data);
    std::size_t i = 0;
    while (i < size) {
        // Fast path over plain ASCII.
        while (i + 8 <= size) {
            // Eight bytes are tested at once: a set top bit in one of them means non-ASCII, and
            // the code below then goes on byte by byte. memcpy avoids an unaligned read.
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= size) break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        char32_t cp;
        // Lead bytes C0 and C1 could only start overlong two-byte forms, so the range begins at
        // C2. Above F4 the value would exceed 0x10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence would run past the end, so the continuation bytes must not be read.
        if (i + len > size) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The lead byte does not rule out every bad value for longer sequences. E0 80 AF, for
        // example, decodes to 0x2F, which belongs in one byte, and ED A0 80 decodes to the
        // surrogate 0xD800.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Returns an http or https address, or an empty string when the text cannot be made into one.
// Missing schemes are added and a doubled one is cut away before the host is checked, so the
// checks see the final text. With needPath, something must also follow the first slash after the
// host.
std::string repairAddress(const std::string &raw, bool needPath) {
    std::size_t b = 0, e = raw.size();
    while (b < e && isWs(raw[b]))
        ++b;
    while (e > b && isWs(raw[e - 1]))
        --e;
    std::string s = raw.substr(b, e - b);
    if (s.empty()) return {};
    // A scheme-relative address gets https here and then passes the same checks as a full one.
    if (s.compare(0, 2, "//") == 0) s.insert(0, "https:");
    std::size_t scheme = schemeEnd(s);
    if (scheme != std::string::npos) {
        if (!httpSchemeLength(s)) return {};
        // "http://hosthttps://…": a second scheme inside the host part wins.
        const std::size_t hostStart = scheme + 3;
        std::size_t hostEnd = s.find_first_of("/?#", hostStart);
        if (hostEnd == std::string::npos) hostEnd = s.size();
        for (std::size_t i = hostStart; i < hostEnd; ++i) {
            if (startsWithNoCase(s, i, "https://") || startsWithNoCase(s, i, "http://")) {
                s.erase(0, i);
                // The erase has shifted the text, so i and hostEnd no longer fit it; both are
                // worked out again below.
                break;
            }
        }
    } else {
        if (s[0] == '/') return {}; // only a path
        std::size_t end = s.find_first_of("/?#");
        const std::string host = s.substr(0, end == std::string::npos ? s.size() : end);
        if (host.find('.') == std::string::npos) return {};
        s.insert(0, "https://");
    }
    // Measured afresh, because s may have gained or lost a scheme above.
    const std::size_t hostStart = httpSchemeLength(s);
    if (!hostStart) return {};
    std::size_t hostEnd = s.find_first_of("/?#", hostStart);
    if (hostEnd == std::string::npos) hostEnd = s.size();
    if (hostEnd == hostStart) return {}; // no host
    for (std::size_t i = hostStart; i < hostEnd; ++i) {
        if (!hostChar(s[i])) return {};
    }
    if (needPath) {
        // A media address names a file: the host alone is not one.
        if (hostEnd >= s.size() || s[hostEnd] != '/' || hostEnd + 1 >= s.size()) return {};
    }
    // Spaces and control characters inside the address make it unusable; those at the ends were
    // trimmed at the top. Bytes from 0x80 up are let through in the path.
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == ' ') return {};
    }
    return s;
}

std::string resolveVariant(const std::string &rawMain, const std::string &field) {
    if (field.empty()) return {};
    std::size_t i = 0;
    // At most ten digits are taken as a length; with more, the '|' test below fails and the field
    // is treated as an address.
    while (i < field.size() && i < 10 && field[i] >= '0' && field[i] <= '9')
        ++i;
    if (i > 0 && i < field.size() && field[i] == '|') {
        const auto n = parseInt(field.substr(0, i), false);
        if (!n) return {};
        const std::size_t bytes = utf16PrefixBytes(rawMain, std::size_t(*n));
        // A length beyond the main address, or one that splits a surrogate pair, leaves no usable
        // prefix.
        if (bytes == std::string::npos) return {};
        return repairAddress(rawMain.substr(0, bytes) + field.substr(i + 1), true);
    }
    return repairAddress(field, true);
}

// The order is part of the format: readHeader() compares a list's column names with it one by one,
// readEntry() takes names for its notes from it, and the Col values index the same positions.
// Change them together.
const QStringList &expectedColumns() {
    static const QStringList cols = {QStringLiteral("Sender"),
                                     QStringLiteral("Thema"),
                                     QStringLiteral("Titel"),
                                     QStringLiteral("Datum"),
                                     QStringLiteral("Zeit"),
                                     QStringLiteral("Dauer"),
                                     QStringLiteral("Größe [MB]"),
                                     QStringLiteral("Beschreibung"),
                                     QStringLiteral("Url"),
                                     QStringLiteral("Website"),
                                     QStringLiteral("Url Untertitel"),
                                     QStringLiteral("Url RTMP"),
                                     QStringLiteral("Url Klein"),
                                     QStringLiteral("Url RTMP Klein"),
                                     QStringLiteral("Url HD"),
                                     QStringLiteral("Url RTMP HD"),
                                     QStringLiteral("DatumL"),
                                     QStringLiteral("Url History"),
                                     QStringLiteral("Geo"),
                                     QStringLiteral("neu")};
    return cols;
}

// Positions of the fields in an entry, in the order of expectedColumns().
enum Col : std::size_t {
    // These values index m_fields directly. Positions 13, 15, 17 and 19 have no name here because
    // finishEntry() does not use those columns.
    kChannel = 0,
    kTopic = 1,
    kTitle = 2,
    kDate = 3,
    kTime = 4,
    kDuration = 5,
    kSizeMb = 6,
    kDescription = 7,
    kUrl = 8,
    kWebsite = 9,
    kSubtitleUrl = 10,
    kRtmpUrl = 11,
    kSmallUrl = 12,
    kHdUrl = 14,
    kDateUnix = 16,
    kGeo = 18,
};

// ---------------------------------------------------------------------------
// Bytes of the source, decompressed when they are xz.

class FilmListReader::Input {
public:
    // Keeps a reference to the device, which must outlive this object. One buffer holds source
    // bytes, the other decoder output; plain data is served straight from the first.
    explicit Input(QIODevice &dev)
        : m_dev(dev)
        , m_raw(64 * 1024)
        , m_out(256 * 1024) {}
    // m_xz is set before the decoder is created, so this also runs after a failed start.
    // lzma_end() accepts a stream that holds only LZMA_STREAM_INIT.
    ~Input() {
        if (m_xz) lzma_end(&m_strm);
    }

    // Makes at least one byte available at p; false at the end or on error.
    bool fill() {
        // Unread bytes are left alone. Once the window is used up, a refill overwrites the buffer,
        // so callers must not keep pointers into it across a call.
        if (p < e) return true;
        // Errors are sticky: after one, no more data is delivered.
        if (!m_error.isEmpty()) return false;
        if (!m_started) {
            if (!start()) return false;
            // For plain data, the bytes read to look for the magic are the first window. If there
            // are none, the source was empty.
            if (p < e) return true;
            if (!m_xz) return false;
        }
        if (!m_xz) {
            if (!readRaw()) return false;
            p = m_raw.data();
            e = p + m_rawLen;
            return p < e;
        }
        for (;;) {
            if (m_strm.avail_in == 0 && !m_rawEof) {
                // readRaw() also returns false at a normal end of the source. Only a real error
                // stops here; at the end the decoder still has to be told to finish.
                if (!readRaw() && !m_error.isEmpty()) return false;
                m_strm.next_in = reinterpret_cast<const uint8_t *>(m_raw.data());
                m_strm.avail_in = m_rawLen;
            }
            // The last output may have come together with the end of the stream; it was handed out
            // then, and this call reports the end.
            if (m_streamEnd) return false;
            m_strm.next_out = reinterpret_cast<uint8_t *>(m_out.data());
            m_strm.avail_out = m_out.size();
            // In concatenated mode the decoder reports the end of the stream only after
            // LZMA_FINISH, since another stream might follow. It is sent once the source is at its
            // end and all its bytes are consumed.
            const lzma_action action = (m_rawEof && m_strm.avail_in == 0) ? LZMA_FINISH : LZMA_RUN;
            const lzma_ret ret = lzma_code(&m_strm, action);
            const std::size_t produced = m_out.size() - m_strm.avail_out;
            if (ret == LZMA_STREAM_END) {
                m_streamEnd = true;
            } else if (ret != LZMA_OK) {
                switch (ret) {
                case LZMA_MEMLIMIT_ERROR:
                case LZMA_MEM_ERROR:
                    m_error = QStringLiteral("the xz data needs more memory than allowed");
                    break;
                // The decoder can make no progress. Output space is free on each call, so it is
                // the input that ran out.
                case LZMA_BUF_ERROR:
                    m_error = QStringLiteral("the xz data ends early (truncated)");
                    break;
                case LZMA_FORMAT_ERROR:
                case LZMA_OPTIONS_ERROR:
                    m_error = QStringLiteral("the data is not valid xz");
                    break;
                default:
                    m_error = QStringLiteral("the xz data is damaged");
                    break;
                }
                return false;
            }
            // A call may consume input without yielding output, for example while reading headers;
            // the loop then feeds it more.
            if (produced > 0) {
                p = m_out.data();
                e = p + produced;
                return true;
            }
            if (m_streamEnd) return false;
        }
    }

    // The window of unread bytes, from p up to but not including e. The parser advances p itself;
    // fill() sets both when they meet.
    const char *p = nullptr;
    const char *e = nullptr;
    QString m_error;
    // Counts bytes taken from the device, so for xz data this is the compressed amount.
    qint64 m_bytesRead = 0;
    // Known only after the first fill() has looked at the data.
    bool m_xz = false;
    // Set only when the device itself fails, which tells a read error from damaged data.
    bool m_readFailed = false;

private:
    bool start() {
        m_started = true;
        // Read until the xz magic can be told apart.
        std::size_t have = 0;
        // A device may return fewer than six bytes at a time, so reads are joined. A source that
        // ends sooner is treated as plain data.
        while (have < 6) {
            const qint64 n = readSome(m_raw.data() + have, qint64(m_raw.size() - have));
            if (n < 0) return false;
            if (n == 0) break;
            have += std::size_t(n);
        }
        m_rawLen = have;
        static const unsigned char magic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
        m_xz = have >= 6 && std::memcmp(m_raw.data(), magic, 6) == 0;
        if (m_xz) {
            // The concatenated flag makes the decoder go on when one xz stream follows another.
            if (lzma_stream_decoder(&m_strm, kXzMemLimit, LZMA_CONCATENATED) != LZMA_OK) {
                m_error = QStringLiteral("cannot start the xz decoder");
                return false;
            }
            // The bytes already read include the magic and are the decoder's first input; they
            // cannot be read again from a sequential device.
            m_strm.next_in = reinterpret_cast<const uint8_t *>(m_raw.data());
            m_strm.avail_in = m_rawLen;
        } else {
            p = m_raw.data();
            e = p + m_rawLen;
        }
        return true;
    }

    // Returns the number of bytes read, 0 at the end, or -1 after setting the error.
    qint64 readSome(char *dst, qint64 max) {
        for (;;) {
            const qint64 n = m_dev.read(dst, max);
            if (n < 0) {
                m_error = QStringLiteral("cannot read the source: %1").arg(m_dev.errorString());
                m_readFailed = true;
                return -1;
            }
            if (n > 0) {
                m_bytesRead += n;
                return n;
            }
            // On a sequential device zero bytes can mean that none have arrived yet, so it waits
            // up to 30 seconds for more. A wait that fails or times out counts as the end of the
            // source.
            if (!m_dev.isSequential() || !m_dev.isOpen() || !m_dev.waitForReadyRead(30000)) return 0;
        }
    }

    // Refills the raw buffer; false at the end of the source or on error.
    bool readRaw() {
        const qint64 n = readSome(m_raw.data(), qint64(m_raw.size()));
        if (n <= 0) {
            // A length of zero leaves the decoder without input, and m_rawEof switches fill() to
            // LZMA_FINISH.
            m_rawLen = 0;
            m_rawEof = true;
            return false;
        }
        m_rawLen = std::size_t(n);
        return true;
    }

    QIODevice &m_dev;
    std::vector<char> m_raw;
    std::vector<char> m_out;
    std::size_t m_rawLen = 0;
    bool m_started = false;
    bool m_rawEof = false;
    bool m_streamEnd = false;
    lzma_stream m_strm = LZMA_STREAM_INIT;
};

// ---------------------------------------------------------------------------

FilmListReader::FilmListReader(QIODevice &source)
    : m_in(std::make_unique<Input>(source)) {}

// Defaulted here and not in the class, because destroying m_in needs the complete Input type.
FilmListReader::~FilmListReader() = default;

qint64 FilmListReader::bytesRead() const { return m_in->m_bytesRead; }
bool FilmListReader::compressed() const { return m_in->m_xz; }
bool FilmListReader::sourceFailed() const { return m_in->m_readFailed; }

// Prefix for error messages. m_inEntry tells an error inside the current entry from one in the
// text that follows it.
QString FilmListReader::where() const {
    if (m_inEntry) return QStringLiteral("entry %1: ").arg(m_entryNo);
    if (m_entryNo > 0) return QStringLiteral("after entry %1: ").arg(m_entryNo);
    return QStringLiteral("list header: ");
}

// Keeps the first error, and prefers the source's own error to the parser's: a damaged xz stream
// looks to the parser like a list that ends early, and the message should name the cause. Returns
// false so that callers can write "return fail(...)", and sets m_done so that next() keeps
// reporting the error.
bool FilmListReader::fail(const QString &message) {
    if (m_error.isEmpty()) {
        if (!m_in->m_error.isEmpty())
            m_error = where() + m_in->m_error;
        else
            m_error = where() + message;
    }
    m_done = true;
    return false;
}

// Records an unusable entry without stopping the reading. kind is the fixed key for counting,
// reason the text for people.
void FilmListReader::skip(const char *kind, const QString &reason) {
    ++m_skipped;
    ++m_skipCounts[QLatin1String(kind)];
    // Notes and entry numbers are added together, so both lists keep matching positions.
    if (m_skipNotes.size() < kMaxSkipNotes) {
        m_skipNotes << QStringLiteral("entry %1 skipped: %2").arg(m_entryNo).arg(reason);
        m_skippedFirst << m_entryNo;
    }
}

// On success at least one byte is readable at p and it is not white space. The end of the input is
// an error here, so afterMember() uses its own loop for white space after the list.
bool FilmListReader::skipWs() {
    for (;;) {
        if (!m_in->fill()) return fail(QStringLiteral("the list ends early (truncated)"));
        while (m_in->p < m_in->e && isWs(*m_in->p))
            ++m_in->p;
        if (m_in->p < m_in->e) return true;
    }
}

// Skips white space first and consumes c only when it matches.
bool FilmListReader::expect(char c) {
    if (!skipWs()) return false;
    if (*m_in->p != c)
        return fail(QStringLiteral("expected '%1' but found '%2'").arg(QChar(c)).arg(QChar(*m_in->p)));
    ++m_in->p;
    return true;
}

// Four hex digits of a \u escape.
bool FilmListReader::readHex4(char32_t *v) {
    *v = 0;
    for (int i = 0; i < 4; ++i) {
        // Checked for each digit, as an escape can be split between two windows.
        if (!m_in->fill()) return fail(QStringLiteral("the list ends early inside a text (truncated)"));
        const char h = *m_in->p;
        int d;
        if (h >= '0' && h <= '9')
            d = h - '0';
        else if (h >= 'a' && h <= 'f')
            d = h - 'a' + 10;
        else if (h >= 'A' && h <= 'F')
            d = h - 'A' + 10;
        else
            return fail(QStringLiteral("bad \\u escape in a text"));
        ++m_in->p;
        *v = (*v << 4) | char32_t(d);
    }
    return true;
}

// The escape after a backslash: what it stands for appended to *out as UTF-8.
// A broken \u escape (a lone or mismatched surrogate) sets *bad; once a text
// has one, its later \u escapes are not kept either.
bool FilmListReader::readEscape(std::string *out, bool *bad) {
    // The backslash has already been consumed by readString(). *bad is only ever set here, so the
    // caller must start it as false.
    if (!m_in->fill()) return fail(QStringLiteral("the list ends early inside a text (truncated)"));
    const char c = *m_in->p++;
    switch (c) {
    case '"':
    case '\\':
    case '/':
        out->push_back(c);
        return true;
    case 'b':
        out->push_back('\b');
        return true;
    case 'f':
        out->push_back('\f');
        return true;
    case 'n':
        out->push_back('\n');
        return true;
    case 'r':
        out->push_back('\r');
        return true;
    case 't':
        out->push_back('\t');
        return true;
    case 'u':
        break;
    default:
        // An unknown escape is a syntax error and ends the reading, while a broken surrogate
        // spoils only this text.
        return fail(QStringLiteral("bad escape '\\%1' in a text").arg(QChar(c)));
    }
    char32_t cp;
    if (!readHex4(&cp)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // A high surrogate must be followed by an escaped low one.
        if (!m_in->fill()) return fail(QStringLiteral("the list ends early inside a text (truncated)"));
        if (*m_in->p == '\\') {
            ++m_in->p;
            if (!m_in->fill()) return fail(QStringLiteral("the list ends early inside a text (truncated)"));
            if (*m_in->p == 'u') {
                ++m_in->p;
                char32_t lo;
                if (!readHex4(&lo)) return false;
                // Each half adds ten bits. D83D followed by DE00 gives 0x10000 + (0x3D << 10) +
                // 0x200 = 0x1F600.
                if (lo >= 0xDC00 && lo <= 0xDFFF)
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                else
                    *bad = true;
            } else {
                // Not a \u: undo is impossible in a stream, treat as broken text.
                ++m_in->p;
                *bad = true;
            }
        } else {
            *bad = true;
        }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        *bad = true;
    }
    if (!*bad) appendUtf8(out, cp);
    return true;
}

// Reads a JSON string whose opening quote is next. Keeps at most cap bytes
// in dst (dst may be null to keep nothing); *kind tells what came of it.
bool FilmListReader::readString(std::string *dst, std::size_t cap, Field *kind) {
    if (!expect('"')) return false;
    if (dst) dst->clear();
    bool tooLong = false;
    bool badEscape = false;
    auto keep = [&](const char *from, std::size_t n) {
        if (!dst || tooLong) return;
        // A text of exactly cap bytes still fits. Past that the kept part is dropped, yet reading
        // goes on to the closing quote so that the parser stays in step.
        if (dst->size() + n > cap) {
            tooLong = true;
            dst->clear();
            return;
        }
        dst->append(from, n);
    };
    for (;;) {
        if (!m_in->fill()) return fail(QStringLiteral("the list ends early inside a text (truncated)"));
        const char *p = m_in->p;
        const char *e = m_in->e;
        const char *run = p;
        // Plain stretches are copied in one piece; only a quote or a backslash needs a closer
        // look.
        while (p < e && *p != '"' && *p != '\\')
            ++p;
        keep(run, std::size_t(p - run));
        m_in->p = p;
        // The text goes on in the next window. m_in->p was moved up just before, since fill()
        // loads more only when the window is used up.
        if (p == e) continue;
        if (*p == '"') {
            ++m_in->p;
            break;
        }
        // Escape sequence.
        ++m_in->p;
        std::string decoded;
        if (!readEscape(&decoded, &badEscape)) return false;
        keep(decoded.data(), decoded.size());
    }
    if (kind) {
        // Length is judged first, because an over-long text has been cleared. The UTF-8 check runs
        // on the joined text, as a character can be split between two windows.
        if (tooLong)
            *kind = Field::TooLong;
        else if (badEscape || (dst && !validUtf8(dst->data(), dst->size())))
            *kind = Field::BadUtf8;
        else
            *kind = Field::Text;
    }
    return true;
}

// Skips one JSON value of any kind without keeping it.
bool FilmListReader::skipValue(int depth) {
    if (depth > kMaxDepth) return fail(QStringLiteral("values nested too deeply"));
    if (!skipWs()) return false;
    const char c = *m_in->p;
    if (c == '"') return readString(nullptr, 0, nullptr);
    if (c == '[' || c == '{') {
        const char close = c == '[' ? ']' : '}';
        ++m_in->p;
        if (!skipWs()) return false;
        if (*m_in->p == close) {
            ++m_in->p;
            return true;
        }
        for (;;) {
            if (c == '{') {
                // In an object each value has a key and a colon before it; apart from that, arrays
                // and objects share this loop.
                if (!readString(nullptr, 0, nullptr) || !expect(':')) return false;
            }
            if (!skipValue(depth + 1) || !skipWs()) return false;
            const char n = *m_in->p;
            if (n == ',') {
                ++m_in->p;
                // After a comma another value must follow, so "[1,]" fails with an unexpected ']'.
                continue;
            }
            if (n == close) {
                ++m_in->p;
                return true;
            }
            return fail(QStringLiteral("unbalanced brackets: expected ',' or '%1' but found '%2'")
                            .arg(QChar(close))
                            .arg(QChar(n)));
        }
    }
    // A literal or number: letters, digits, sign, point.
    std::size_t len = 0;
    // Literals are not checked for meaning: a run of up to 64 of these characters passes, and the
    // first other one ends it unread.
    for (;;) {
        if (!m_in->fill()) return fail(QStringLiteral("the list ends early (truncated)"));
        const char ch = *m_in->p;
        if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '-' ||
            ch == '+' || ch == '.') {
            ++m_in->p;
            if (++len > 64) return fail(QStringLiteral("a malformed value"));
            continue;
        }
        break;
    }
    if (len == 0) return fail(QStringLiteral("unexpected character '%1'").arg(QChar(c)));
    return true;
}

bool FilmListReader::readKey(std::string *key) {
    Field kind;
    if (!readString(key, 256, &kind)) return false;
    // An over-long or invalid key becomes empty, matches no known name, and next() skips its
    // value.
    if (kind != Field::Text) key->clear();
    return expect(':');
}

bool FilmListReader::readHeaderArray(QStringList *values) {
    if (!expect('[')) return false;
    if (!skipWs()) return false;
    if (*m_in->p == ']') {
        ++m_in->p;
        return true;
    }
    std::string field;
    for (;;) {
        if (!skipWs()) return false;
        if (*m_in->p != '"') return fail(QStringLiteral("the header holds something other than texts"));
        Field kind;
        if (!readString(&field, 4096, &kind)) return false;
        // Unlike in an entry, a bad text in the header ends the reading.
        if (kind != Field::Text) return fail(QStringLiteral("the header holds an over-long or invalid text"));
        if (values->size() >= 64) return fail(QStringLiteral("the header holds too many texts"));
        values->append(QString::fromUtf8(field.data(), qsizetype(field.size())));
        if (!skipWs()) return false;
        const char n = *m_in->p++;
        if (n == ']') return true;
        if (n != ',') return fail(QStringLiteral("unbalanced brackets in the header"));
    }
}

// Reads one "X" array into m_fields; *usable is false when it must be skipped.
bool FilmListReader::readEntry(bool *usable) {
    *usable = true;
    // The return value is false only for errors that end the reading. A merely unusable entry is
    // consumed to its end, noted with skip(), and reported through *usable.
    m_fieldCount = 0;
    if (!skipWs()) return false;
    if (*m_in->p != '[') {
        // The value still has to be consumed, or the next member would start in the middle of it.
        if (!skipValue(0)) return false;
        skip("not_a_list", QStringLiteral("not a list of texts"));
        *usable = false;
        return true;
    }
    ++m_in->p;
    if (!skipWs()) return false;
    if (*m_in->p == ']') {
        ++m_in->p;
        skip("no_fields", QStringLiteral("no fields"));
        *usable = false;
        return true;
    }
    std::string spill;
    for (;;) {
        if (!skipWs()) return false;
        // Counts all fields, also those beyond kColumns, so the note gives the real number.
        // Surplus texts are read without being kept.
        const int i = m_fieldCount++;
        if (*m_in->p == '"') {
            Field kind;
            if (!readString(i < kColumns ? &m_fields[std::size_t(i)] : nullptr, kMaxFieldBytes, &kind))
                return false;
            if (i < kColumns) m_kinds[std::size_t(i)] = kind;
        } else {
            // Leaves m_fields[i] as it was, perhaps with text from an earlier entry, so the kind
            // must be checked before the field is used.
            if (!skipValue(1)) return false;
            if (i < kColumns) m_kinds[std::size_t(i)] = Field::NotText;
        }
        if (m_fieldCount > 1000000) return fail(QStringLiteral("an entry with far too many fields"));
        if (!skipWs()) return false;
        const char n = *m_in->p++;
        if (n == ']') break;
        if (n != ',')
            return fail(
                QStringLiteral("unbalanced brackets: expected ',' or ']' but found '%1'").arg(QChar(n)));
    }
    if (m_fieldCount != kColumns) {
        skip("field_count", QStringLiteral("%1 fields instead of %2").arg(m_fieldCount).arg(kColumns));
        *usable = false;
        return true;
    }
    // The first bad field decides, so an entry is counted as skipped once.
    for (int i = 0; i < kColumns; ++i) {
        const Field k = m_kinds[std::size_t(i)];
        if (k == Field::Text) continue;
        const QString col = expectedColumns().at(i);
        if (k == Field::NotText)
            skip("not_text", QStringLiteral("field \"%1\" is not a text").arg(col));
        else if (k == Field::TooLong)
            skip("too_long",
                 QStringLiteral("field \"%1\" is longer than %2 bytes").arg(col).arg(kMaxFieldBytes));
        else
            skip("bad_utf8", QStringLiteral("field \"%1\" is not valid UTF-8").arg(col));
        *usable = false;
        // Inheritance still follows readable channel and topic fields.
        if (i > 1) {
            // The bad field lies after channel and topic, so both of those were read as valid
            // text. Without this, later entries with empty fields would inherit from an older
            // entry.
            if (!m_fields[kChannel].empty()) m_prevChannel = m_fields[kChannel];
            if (!m_fields[kTopic].empty()) m_prevTopic = m_fields[kTopic];
        }
        return true;
    }
    std::size_t size = 0;
    for (int i = 0; i < kColumns; ++i)
        size += m_fields[std::size_t(i)].size();
    if (size > kMaxEntryBytes) {
        skip("too_large", QStringLiteral("the entry is larger than %1 bytes").arg(kMaxEntryBytes));
        *usable = false;
        return true;
    }
    return true;
}

// Needs a usable entry from readEntry() and moves some texts out of m_fields, so it can run only
// once per entry.
bool FilmListReader::finishEntry(FilmRecord &out) {
    auto &f = m_fields;
    // An empty channel or topic means the same as in the entry before, so a filled one is
    // remembered.
    if (!f[kChannel].empty()) m_prevChannel = f[kChannel];
    if (!f[kTopic].empty()) m_prevTopic = f[kTopic];
    // Nothing to inherit yet. This is checked before out is touched; an empty topic is accepted.
    if (m_prevChannel.empty()) {
        skip("no_channel", QStringLiteral("no channel"));
        return false;
    }
    out.channel = m_prevChannel;
    out.topic = m_prevTopic;
    out.title = std::move(f[kTitle]);
    out.description = std::move(f[kDescription]);
    out.time.reset();
    // The Unix time is used when it can be read; otherwise date and time are taken as German local
    // time. If both fail, the time stays unset.
    if (!f[kDateUnix].empty()) out.time = parseInt(f[kDateUnix], true);
    if (!out.time && !f[kDate].empty()) out.time = parseGermanDate(f[kDate], f[kTime]);
    out.durationSeconds = parseDuration(f[kDuration]);
    const auto mib = parseInt(f[kSizeMb], false);
    // Whole mebibytes to bytes: 250 gives 262144000. The limit of 2^40 keeps the product below
    // 2^60, within a qint64; unreadable or larger sizes give -1.
    out.sizeBytes = mib && *mib < (qint64(1) << 40) ? *mib * 1048576 : -1;
    // The variants count their prefix in the main address as it stands in the list, so the
    // unrepaired text is passed on. A repair could shift the positions.
    const std::string &rawMain = f[kUrl];
    out.url = repairAddress(rawMain, true);
    out.urlSmall = resolveVariant(rawMain, f[kSmallUrl]);
    out.urlHd = resolveVariant(rawMain, f[kHdUrl]);
    // A website may be a bare host, so no path is demanded.
    out.website = repairAddress(f[kWebsite], false);
    out.subtitleUrl = repairAddress(f[kSubtitleUrl], true);
    if (out.subtitleUrl.empty())
        out.subtitleUrl = repairAddress(f[kRtmpUrl], true); // some lists carry subtitles in the RTMP column
    out.geo = std::move(f[kGeo]);
    return true;
}

// The first call: the list's opening brace, and something inside it.
bool FilmListReader::openList() {
    m_started = true;
    // Tested before expect(), so that an empty source gets its own message instead of one about a
    // truncated list.
    if (!m_in->fill()) {
        // The empty text is not shown in that case: fail() takes the source's error.
        fail(m_in->m_error.isEmpty() ? QStringLiteral("the source is empty") : QString());
        return false;
    }
    if (!expect('{')) return false;
    if (!skipWs()) return false;
    if (*m_in->p == '}') {
        ++m_in->p;
        fail(QStringLiteral("the list has no column header"));
        return false;
    }
    return true;
}

// After a member: nullopt when a ',' leads to the next key, End at the end of
// the list, Error for anything else (also data after the end).
std::optional<FilmListReader::Status> FilmListReader::afterMember() {
    // Starts at the separator that next() left unread after the previous entry.
    if (!skipWs()) return Status::Error;
    const char c = *m_in->p++;
    if (c == '}') {
        // Only white space may follow.
        for (;;) {
            // Running out of data is the normal case here, so fill() is called directly instead of
            // skipWs().
            if (!m_in->fill()) break;
            while (m_in->p < m_in->e && isWs(*m_in->p))
                ++m_in->p;
            if (m_in->p < m_in->e) {
                fail(QStringLiteral("data after the end of the list"));
                return Status::Error;
            }
        }
        // fill() also returns false on an error, so damage found after the closing brace is still
        // reported.
        if (!m_in->m_error.isEmpty()) {
            fail(QString());
            return Status::Error;
        }
        if (!m_haveColumns) {
            fail(QStringLiteral("the list has no column header"));
            return Status::Error;
        }
        m_done = true;
        return Status::End;
    }
    if (c != ',') {
        fail(QStringLiteral("unbalanced brackets: expected ',' or '}' but found '%1'").arg(QChar(c)));
        return Status::Error;
    }
    return std::nullopt;
}

// A "Filmliste" member: the first is the list's header, the second its
// column names, which must be the expected ones.
bool FilmListReader::readHeader() {
    QStringList values;
    if (!readHeaderArray(&values)) return false;
    if (!m_haveMeta) {
        m_haveMeta = true;
        // value() gives an empty text for a missing position, so a short header is accepted.
        m_header.createdLocal = values.value(0);
        m_header.createdUtc = values.value(1);
        m_header.version = values.value(2);
        m_header.crawler = values.value(3);
        m_header.listId = values.value(4);
    } else if (!m_haveColumns) {
        const QStringList &want = expectedColumns();
        // Runs over the longer of the two lists. With only 19 columns, for example, column 20
        // reads as empty and differs from "neu".
        for (int i = 0; i < std::max(int(values.size()), int(want.size())); ++i) {
            if (values.value(i) != want.value(i)) {
                fail(QStringLiteral("unexpected columns: column %1 is \"%2\" instead of \"%3\"")
                         .arg(i + 1)
                         .arg(values.value(i), want.value(i)));
                return false;
            }
        }
        m_haveColumns = true;
    } else {
        fail(QStringLiteral("a third \"Filmliste\" header"));
        return false;
    }
    return true;
}

FilmListReader::Status FilmListReader::next(FilmRecord &out) {
    // The final result is repeated on further calls.
    if (m_done) return m_error.isEmpty() ? Status::End : Status::Error;
    if (!m_started) {
        // The first call opens the list; later ones continue behind the entry returned last.
        if (!openList()) return Status::Error;
    } else if (const auto end = afterMember()) {
        return *end;
    }
    std::string key;
    for (;;) {
        if (!skipWs() || !readKey(&key)) return Status::Error;
        if (key == "X") {
            if (!m_haveColumns) {
                fail(QStringLiteral("an entry comes before the column header"));
                return Status::Error;
            }
            // Counted before reading, so skipped entries have numbers too and the first is entry
            // 1.
            ++m_entryNo;
            m_inEntry = true;
            bool usable;
            if (!readEntry(&usable)) return Status::Error;
            // Stays set when readEntry() fails, as the reading ends there.
            m_inEntry = false;
            // Returns without reading the separator, so an error behind this entry shows up only
            // on the next call. An unusable entry falls through and the loop goes on.
            if (usable && finishEntry(out)) return Status::Entry;
        } else if (key == "Filmliste") {
            if (!readHeader()) return Status::Error;
        } else {
            // Unknown keys carry nothing we use.
            if (!skipValue(0)) return Status::Error;
        }
        // Next member.
        if (!skipWs()) return Status::Error;
        // Only looked at, not consumed: afterMember() has to find the '}' itself.
        const char c = *m_in->p;
        if (c == '}') {
            // Let the end handling above run.
            if (!m_haveColumns) {
                fail(QStringLiteral("the list has no column header"));
                return Status::Error;
            }
            // Recurses one level at most: with '}' next, afterMember() yields either the end or an
            // error.
            return next(out);
        }
        if (c != ',') {
            fail(QStringLiteral("unbalanced brackets: expected ',' or '}' but found '%1'").arg(QChar(c)));
            return Status::Error;
        }
        ++m_in->p;
    }
}

} // namespace kirondo::filmlist
