#pragma once
// JSON written straight into an answer's bytes, member by member: the hot
// answers are built from the index's UTF-8 without a tree or a QString in
// between. The text is the one nlohmann::json's dump() gives for the same
// values (no spaces; strings escaped the same way; numbers alike).
#include <QByteArray>
#include <QtGlobal>
#include <string_view>

namespace kirondo::service {

class JsonText {
public:
    explicit JsonText(qsizetype reserve = 1024) { m_out.reserve(reserve); }

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    // A member's name; its value follows.
    void key(std::string_view name);
    // A string from UTF-8. Text that is no valid UTF-8 is read as
    // QString::fromUtf8() reads it, every broken sequence a U+FFFD.
    void string(std::string_view utf8);
    // One string made of two pieces.
    void string(std::string_view first, std::string_view second);
    void integer(qint64 n);
    // As nlohmann writes a double: shortest form, "1.0" for one; null for NaN
    // and the infinities.
    void decimal(double v);

    const QByteArray &bytes() const { return m_out; }
    QByteArray take() { return std::move(m_out); }

    // The escaped body of a JSON string (without the quotes) appended to out.
    static void appendEscaped(QByteArray &out, std::string_view utf8);

private:
    void separate() {
        if (m_comma) m_out.append(',');
        m_comma = true;
    }
    void open(char c) {
        separate();
        m_out.append(c);
        m_comma = false;
    }
    void close(char c) {
        m_out.append(c);
        m_comma = true;
    }

    QByteArray m_out;
    bool m_comma = false; // a value was written at this level: the next one needs a comma
};

} // namespace kirondo::service
