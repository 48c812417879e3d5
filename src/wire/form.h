#pragma once
// Form bodies (application/x-www-form-urlencoded) as the content API carries
// its requests. Part of the wire library, so the services use it without the
// client's core.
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
FormFields formDecode(const QByteArray &body);

// The value of the first field called name; nullopt when there is none.
std::optional<QString> formField(const FormFields &form, QAnyStringView name);

} // namespace kirondo
