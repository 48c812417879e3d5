#pragma once
#include <QString>
#include <stdexcept>

namespace kirondo {

// The one failure type of the project: every failed load, request or platform
// call reaches its caller as this, carrying a message (never shown to users).
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

} // namespace kirondo
