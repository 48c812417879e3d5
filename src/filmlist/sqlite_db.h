#pragma once
// A thin RAII layer over the SQLite C API, just enough for the index.
#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QUrl>
#include <cstdio>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kirondo::filmlist::sql {

// A file as an SQLite URI with the given query ("mode=ro", "immutable=1"),
// for connections opened with SQLITE_OPEN_URI.
inline QString fileUri(const QString &path, const QString &query) {
    QUrl u = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    u.setQuery(query);
    return u.toString(QUrl::FullyEncoded);
}

class Stmt {
public:
    Stmt() = default;
    Stmt(sqlite3 *db, const char *sql, bool persistent = false) {
        m_rc = sqlite3_prepare_v3(db, sql, -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0, &m_s, nullptr);
    }
    ~Stmt() { sqlite3_finalize(m_s); }
    Stmt(Stmt &&o) noexcept
        : m_s(o.m_s)
        , m_rc(o.m_rc) {
        o.m_s = nullptr;
    }
    Stmt &operator=(Stmt &&o) noexcept {
        if (this != &o) {
            sqlite3_finalize(m_s);
            m_s = o.m_s;
            m_rc = o.m_rc;
            o.m_s = nullptr;
        }
        return *this;
    }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;

    bool ok() const { return m_s != nullptr && m_rc == SQLITE_OK; }
    sqlite3_stmt *get() const { return m_s; }

    Stmt &reset() {
        if (!m_s) return *this; // never prepared: nothing to reset
        sqlite3_reset(m_s);
        sqlite3_clear_bindings(m_s);
        return *this;
    }
    Stmt &bind(int i, qint64 v) {
        sqlite3_bind_int64(m_s, i, v);
        return *this;
    }
    Stmt &bind(int i, int v) {
        sqlite3_bind_int64(m_s, i, v);
        return *this;
    }
    Stmt &bind(int i, double v) {
        sqlite3_bind_double(m_s, i, v);
        return *this;
    }
    Stmt &bind(int i, std::string_view v) {
        // A null pointer would bind NULL: an empty view is still an empty text.
        sqlite3_bind_text(m_s, i, v.data() ? v.data() : "", int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt &bind(int i, const std::string &v) { return bind(i, std::string_view(v)); }
    Stmt &bind(int i, const QString &v) {
        const QByteArray u = v.toUtf8();
        sqlite3_bind_text(m_s, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt &bindBlob(int i, const void *data, int size) {
        sqlite3_bind_blob(m_s, i, data, size, SQLITE_TRANSIENT);
        return *this;
    }
    Stmt &bindNull(int i) {
        sqlite3_bind_null(m_s, i);
        return *this;
    }

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(m_s); }
    // Steps a read: true with a row, false when there are no more or the
    // progress handler stopped it (SQLITE_INTERRUPT: a time limit the caller
    // asks about itself). Anything else, a damaged page or a read error, is no
    // end of the rows: it is written to stderr with the statement and thrown.
    bool next() {
        const int rc = sqlite3_step(m_s);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE || (rc & 0xff) == SQLITE_INTERRUPT) return false;
        const std::string why = sqlite3_errmsg(sqlite3_db_handle(m_s));
        std::fprintf(stderr, "kirondo-service: reading %.200s failed: %s\n", sqlite3_sql(m_s), why.c_str());
        throw std::runtime_error(why);
    }

    bool isNull(int c) const { return sqlite3_column_type(m_s, c) == SQLITE_NULL; }
    qint64 int64(int c) const { return sqlite3_column_int64(m_s, c); }
    double dbl(int c) const { return sqlite3_column_double(m_s, c); }
    QString text(int c) const {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_s, c));
        return QString::fromUtf8(p, sqlite3_column_bytes(m_s, c));
    }
    // The column's UTF-8 as SQLite holds it, valid until the next step or reset.
    std::string_view view(int c) const {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_s, c));
        return p ? std::string_view(p, std::size_t(sqlite3_column_bytes(m_s, c))) : std::string_view();
    }
    // The column's bytes as a blob, valid until the next step or reset.
    std::string_view bytes(int c) const {
        const auto *p = static_cast<const char *>(sqlite3_column_blob(m_s, c));
        return p ? std::string_view(p, std::size_t(sqlite3_column_bytes(m_s, c))) : std::string_view();
    }
    std::string str(int c) const {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_s, c));
        return p ? std::string(p, std::size_t(sqlite3_column_bytes(m_s, c))) : std::string();
    }

private:
    sqlite3_stmt *m_s = nullptr;
    int m_rc = SQLITE_ERROR;
};

class Db {
public:
    Db() = default;
    ~Db() { close(); }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    bool open(const QString &path, int flags) {
        close();
        const QByteArray p = path.toUtf8();
        if (sqlite3_open_v2(p.constData(), &m_db, flags, nullptr) != SQLITE_OK) {
            m_lastError = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
            close();
            return false;
        }
        sqlite3_extended_result_codes(m_db, 1);
        return true;
    }
    void close() {
        if (m_db) sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    sqlite3 *get() const { return m_db; }
    explicit operator bool() const { return m_db != nullptr; }

    bool exec(const char *sql) {
        char *err = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            m_lastError = QString::fromUtf8(err ? err : "unknown error");
            sqlite3_free(err);
            return false;
        }
        return true;
    }
    QString error() const { return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : m_lastError; }
    QString lastError() const { return m_lastError; }

private:
    sqlite3 *m_db = nullptr;
    QString m_lastError;
};

} // namespace kirondo::filmlist::sql
