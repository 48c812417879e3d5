#pragma once
// Form bodies (application/x-www-form-urlencoded) as the content API carries
// its requests. Header-only, so the services use it without the client's core.
#include <QAnyStringView>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace kirondo {

// Fields in the order they stand, names may repeat.
using FormFields = QList<QPair<QString, QString>>;

// Splits at "&" and at each field's first "="; "+" is a blank and the percent
// escapes are UTF-8 bytes. Empty fields are left out; a field without "=" has
// an empty value.
inline FormFields formDecode(const QByteArray &body) {
    FormFields out;
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty()) continue;
        const qsizetype eq = pair.indexOf('=');
        QByteArray name = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        name.replace('+', ' ');
        value.replace('+', ' ');
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return out;
}

// The value of the first field called name; nullopt when there is none.
inline std::optional<QString> formField(const FormFields &form, QAnyStringView name) {
    for (const auto &[k, v] : form)
        if (QAnyStringView::equal(k, name)) return v;
    return std::nullopt;
}

} // namespace kirondo
