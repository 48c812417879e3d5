#pragma once
// A content service and web site on loopback for the screen tests: each path
// answers through its script, every request is logged with its form, and the
// settings point at it (key "k").
#include "support/http_fixture.h"
#include "wire/json.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <functional>

namespace kirondo::test {

using Form = QMap<QString, QString>;

// A request body's form fields by name.
Form formOf(const QByteArray &body);

// A JSON answer whose head is held back delayMs.
Response json(const Json &j, int delayMs = 0);

struct ScriptedService {
    HttpFixture fx;
    QMap<QByteArray, std::function<Response(const Form &)>> paths;
    // Answers the paths without a script; unset, they get 404 with "{}".
    std::function<Response(const RecordedRequest &)> otherwise;
    QList<QPair<QByteArray, Form>> log;

    ScriptedService();
    ScriptedService(const ScriptedService &) = delete;
    ScriptedService &operator=(const ScriptedService &) = delete;

    // The forms sent to path, in order.
    QList<Form> forms(const QByteArray &path) const;
};

} // namespace kirondo::test
