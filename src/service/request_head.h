#pragma once
// A strict reading of a request's head, done before the HTTP server parses
// the same bytes: anything the two might read differently (a negative or
// doubled length, a length beside chunked coding, folded or nameless header
// lines, a request line that is not one) is refused with its status here, so
// that no request is answered on a guess.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kirondo::service {

struct RequestHead {
    enum class Verdict { incomplete, ok, refuse };
    Verdict verdict = Verdict::incomplete;
    qsizetype headBytes = 0; // the head with its empty line (and blank lines before it)
    qint64 bodyBytes = 0;    // from Content-Length
    bool close = false;      // the connection ends after the answer
    int status = 0;          // refuse: the status to answer
    QString message;         // refuse: what went wrong, in German
};

constexpr qsizetype kMaxHeadBytes = 32 * 1024;
constexpr int kMaxHeaderLines = 100;

// data starts at a request's first byte. Methods other than GET, HEAD and
// POST are refused with 501; bodies beyond maxBody with 413.
RequestHead readRequestHead(QByteArrayView data, qint64 maxBody);

} // namespace kirondo::service
