#pragma once
// Shared plumbing of the content client and the configuration fetch: the one
// network access manager, form encoding and body decoding.
#include "wire/form.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace kirondo::net {

using kirondo::FormFields;

// Created on first use (after the application object exists) and kept to the
// end of the run.
QNetworkAccessManager &manager();

// name=value pairs joined by "&", each percent-encoded as a UTF-8 query
// component with a space written as "+".
QByteArray formEncode(const FormFields &fields);

// The body as text, by the charset that the Content-Type names; without one,
// application/json is UTF-8 and anything else Latin-1. Throws kirondo::Error on
// an unknown charset or bytes that are not valid in it.
QString decodeBody(const QByteArray &body, const QByteArray &contentType);

// The HTTP status of a finished reply, 0 when no answer head arrived.
int httpStatus(const QNetworkReply &reply);

// A limit for a whole answer, body included: aborts the reply when it has not
// finished within ms milliseconds. Create it right after the request.
class TimeLimit {
public:
    TimeLimit(QNetworkReply &reply, int ms);
    // Whether the limit ended the reply.
    bool expired() const { return *m_expired; }

private:
    std::shared_ptr<bool> m_expired;
};

} // namespace kirondo::net
