#pragma once
// One GET of an address the service did not choose (a broadcaster page, the
// picture it names): http/https only, every host resolved here and refused
// unless all its addresses are public, the connection made to the address
// checked (so a second lookup cannot point elsewhere), redirects followed
// and checked the same way, the body and the time bounded.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

class QNetworkAccessManager;

namespace kirondo::service {

struct GetLimits {
    qint64 maxBytes = 2 * 1024 * 1024; // a longer body fails the fetch
    int timeoutMs = 10000;             // lookups, redirects and body together
    int maxRedirects = 10;
    bool allowLoopback = false; // test fixtures on this machine
};

struct GetResult {
    bool ok = false;
    QByteArray body;
    QUrl url;      // the address the body came from, after redirects
    QString error; // why not, for the log
};

// done is called once, on context's thread, unless context is gone by then.
// nam should have no proxy: the address checked must be the one connected to.
void guardedGet(QNetworkAccessManager *nam, const QUrl &url, const GetLimits &limits, QObject *context,
                std::function<void(const GetResult &)> done);

} // namespace kirondo::service
