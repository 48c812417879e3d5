#pragma once
#include <QString>
#include <stdexcept>

namespace kirondo {

// The one failure type of the project: every failed load, request or platform
// call reaches its caller as this, carrying a message (never shown to users).
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message)
        : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// The content service is up but still reading its film list (503 with
// "importing": true); progress 0..1, or -1 when it did not say.
class ServiceBusy : public Error {
public:
    ServiceBusy(const QString &message, double progress)
        : Error(message)
        , m_progress(progress) {}
    double progress() const { return m_progress; }

private:
    double m_progress;
};

// Inside a catch block: writes what it caught to stderr ("kirondo: where:
// what"), so a failure the user sees only as an error panel, or not at all,
// leaves a trace.
void logCaught(const char *where);

} // namespace kirondo
