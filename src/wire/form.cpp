/*
 * Turns a form body into an ordered list of decoded fields and finds the first one with a given
 * name.
 */
#include "wire/form.h"

namespace kirondo {

FormFields formDecode(const QByteArray &body) {
    FormFields out;
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty()) continue;
        const qsizetype eq = pair.indexOf('=');
        QByteArray name = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Done before the percent escapes, so an escaped plus survives: "a+b%2Bc" gives "a b+c".
        name.replace('+', ' ');
        value.replace('+', ' ');
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return out;
}

std::optional<QString> formField(const FormFields &form, QAnyStringView name) {
    for (const auto &[k, v] : form)
        if (QAnyStringView::equal(k, name)) return v;
    return std::nullopt;
}

} // namespace kirondo
