#pragma once
// Streaming reader of the public film list: xz or plain JSON (told apart by
// the first bytes), read as a stream of key/value events so that the
// duplicate "X" and "Filmliste" keys work and the document never sits in
// memory. Memory stays bounded on hostile input: over-long fields are scanned
// but not kept, nesting is limited.
#include <QMap>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>
#include <string>

class QIODevice;

namespace kirondo::filmlist {

// One usable entry, channel and topic already inherited, addresses resolved
// and repaired. Texts are UTF-8 (validated) as read; empty means "none".
struct FilmRecord {
    std::string channel;
    std::string topic;
    std::string title;          // verbatim
    std::string description;    // verbatim
    std::optional<qint64> time; // Unix seconds
    int durationSeconds = -1;
    qint64 sizeBytes = -1;
    std::string url;
    std::string urlSmall;
    std::string urlHd;
    std::string website;
    std::string subtitleUrl;
    std::string geo;
};

struct ListHeader {
    QString createdLocal;
    QString createdUtc;
    QString version;
    QString crawler;
    QString listId;
};

class FilmListReader {
public:
    // Longest field kept; an entry with a longer one is skipped.
    static constexpr std::size_t kMaxFieldBytes = 1 << 20;
    // Largest entry kept, all its fields together.
    static constexpr std::size_t kMaxEntryBytes = 2 << 20;
    static constexpr int kColumns = 20;

    enum class Status { Entry, End, Error };

    explicit FilmListReader(QIODevice &source);
    ~FilmListReader();
    FilmListReader(const FilmListReader &) = delete;
    FilmListReader &operator=(const FilmListReader &) = delete;

    // The next usable entry; unusable ones are skipped and counted.
    Status next(FilmRecord &out);

    const ListHeader &header() const { return m_header; }
    bool hasColumnHeader() const { return m_haveColumns; }
    QString error() const { return m_error; } // names the problem and, inside entries, the entry number
    qint64 entriesSeen() const { return m_entryNo; } // "X" values started, skipped ones included
    qint64 skipped() const { return m_skipped; }
    QStringList skipNotes() const { return m_skipNotes; } // the first few reasons, for logs
    // Skipped entries by kind ("field_count", "not_text", "too_long",
    // "bad_utf8", "too_large", "no_channel", "not_a_list", "no_fields").
    QMap<QString, qint64> skipCounts() const { return m_skipCounts; }
    QList<qint64> skippedFirst() const { return m_skippedFirst; } // numbers of the first few
    qint64 bytesRead() const;                                     // of the source as given
    bool sourceFailed() const;                                    // the error is the source's read error
    bool compressed() const;

private:
    class Input;
    enum class Field { Text, TooLong, BadUtf8, NotText };

    bool fail(const QString &message);
    void skip(const char *kind, const QString &reason);
    bool skipWs();
    bool expect(char c);
    bool readString(std::string *dst, std::size_t cap, Field *kind);
    bool readEscape(std::string *out, bool *bad);
    bool openList();
    std::optional<Status> afterMember();
    bool readHeader();
    bool readHex4(char32_t *v);
    bool skipValue(int depth);
    bool readKey(std::string *key);
    bool readHeaderArray(QStringList *values);
    bool readEntry(bool *usable);
    bool finishEntry(FilmRecord &out);
    QString where() const;

    std::unique_ptr<Input> m_in;
    ListHeader m_header;
    bool m_started = false;
    bool m_done = false;
    bool m_haveMeta = false;
    bool m_haveColumns = false;
    bool m_inEntry = false;
    QString m_error;
    qint64 m_entryNo = 0;
    qint64 m_skipped = 0;
    QStringList m_skipNotes;
    QMap<QString, qint64> m_skipCounts;
    QList<qint64> m_skippedFirst;
    std::array<std::string, kColumns> m_fields;
    std::array<Field, kColumns> m_kinds{};
    int m_fieldCount = 0;
    std::string m_prevChannel;
    std::string m_prevTopic;
};

// Address helpers, exposed for tests.
// Repairs an address as the list needs it (protocol-relative, doubled scheme,
// missing scheme) and returns "" when it is unusable (only a path, no host, not
// http(s), and for media addresses no path at all).
std::string repairAddress(const std::string &raw, bool needPath);
// Resolves "n|suffix" against the raw main address (n counts UTF-16 units as
// the list's producer does); other texts are taken as they are. Then repaired.
std::string resolveVariant(const std::string &rawMain, const std::string &field);
// True when the bytes are well-formed UTF-8.
bool validUtf8(const char *data, std::size_t size);

// The column names a list must carry, in order.
const QStringList &expectedColumns();

} // namespace kirondo::filmlist
