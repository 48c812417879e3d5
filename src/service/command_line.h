#pragma once
// kirondo-service's command line and environment.
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

class QProcessEnvironment;

namespace kirondo::service {

struct CommandLine {
    QStringList sources;  // --filmlist, in order
    QString dbPath;       // --db, else the XDG data folder
    QHostAddress address; // --listen
    quint16 port = 0;     // --port
    QByteArray apiKey;    // --api-key, else KIRONDO_SERVICE_API_KEY; never printed
    double refreshHours = 0;
    int workers = 0;
    bool quiet = false;
    QString publicUrl;        // --public-url, without a trailing slash; empty: the address listened on
    int pictureCacheMb = 200; // --picture-cache-mb; 0: pictures are not kept on disk
    bool picturesFromLoopback = false; // --pictures-from-loopback
    QString warning;                   // something to tell on stderr, not an error
};

enum class ParseOutcome { run, help, version, error };

constexpr quint16 kDefaultPort = 8470;

// args include the program name. On error, *message says what is wrong
// (never with the key in it).
ParseOutcome parseCommandLine(const QStringList &args, const QProcessEnvironment &env, CommandLine *out,
                              QString *message);
QString helpText();
QString defaultDbPath();

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1; // cannot listen, no index to serve
constexpr int kExitUsage = 2;   // bad options
constexpr int kExitLocked = 3;  // another service holds the index

} // namespace kirondo::service
