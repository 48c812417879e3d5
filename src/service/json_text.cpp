/*
 * Appends JSON values to one growing byte array. Keys and values first call separate(), which
 * writes the comma an earlier value left due; key() clears that flag so its value follows the
 * colon directly. Nesting is not checked: the caller pairs begin with end and gives each key one
 * value.
 */
#include "service/json_text.h"

#include "filmlist/filmlist_reader.h"

#include <QString>
#include <charconv>
#include <nlohmann/json.hpp>

namespace kirondo::service {

namespace {

void appendValidEscaped(QByteArray &out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::size_t plain = 0; // start of the run not yet copied
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up do not compare as negative and multi-byte
        // characters are copied unchanged.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // For a"b the quote at index 1 copies a, then plain becomes 2 and the append after the
        // loop copies b.
        out.append(s.data() + plain, qsizetype(i - plain));
        plain = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\b':
            out.append("\\b", 2);
            break;
        case '\f':
            out.append("\\f", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        default: {
            const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(u, 6);
        }
        }
    }
    out.append(s.data() + plain, qsizetype(s.size() - plain));
}

} // namespace

void JsonText::appendEscaped(QByteArray &out, std::string_view utf8) {
    if (filmlist::validUtf8(utf8.data(), utf8.size())) {
        appendValidEscaped(out, utf8);
        return;
    }
    // Rare (the import refuses such text): repaired the way the texts were
    // repaired when every answer went through QString.
    const QByteArray repaired = QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toUtf8();
    appendValidEscaped(out, std::string_view(repaired.constData(), std::size_t(repaired.size())));
}

void JsonText::key(std::string_view name) {
    separate();
    m_out.append('"');
    appendEscaped(m_out, name);
    m_out.append("\":", 2);
    m_comma = false;
}

void JsonText::string(std::string_view utf8) {
    separate();
    m_out.append('"');
    appendEscaped(m_out, utf8);
    m_out.append('"');
}

void JsonText::string(std::string_view first, std::string_view second) {
    separate();
    m_out.append('"');
    // Each piece is checked and repaired by itself, so a character split between the two would
    // come out as replacement characters.
    appendEscaped(m_out, first);
    appendEscaped(m_out, second);
    m_out.append('"');
}

void JsonText::integer(qint64 n) {
    separate();
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars has room for every
    // qint64.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    m_out.append(buf, qsizetype(end - buf));
}

void JsonText::decimal(double v) {
    separate();
    // Rare (ratings only), and nlohmann's own form is the one to match; a
    // number's text fits the string's inline buffer.
    const std::string text = nlohmann::json(v).dump();
    m_out.append(text.data(), qsizetype(text.size()));
}

} // namespace kirondo::service
