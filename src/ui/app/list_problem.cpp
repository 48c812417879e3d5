/*
 * Puts a missing film list into words and shows it as a centred panel with an icon, a title, a
 * sentence and two buttons. listProblemMessage works from its arguments alone and touches no
 * widget, while setMessage puts a finished sentence into the panel. The callbacks given to the
 * constructor go straight to the buttons. Colours come from restyle, which runs at construction
 * and again when the brightness changes.
 */
#include "ui/app/list_problem.h"

#include "core/local_service.h"
#include "ui/controls/buttons.h"
#include "ui/theme/icons.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kirondo::ui {

// A non-empty endMessage wins over the error kind, so the status counts only without one. An
// unknown or empty kind falls through to the general sentence at the end.
QString listProblemMessage(const LocalServiceStatus &status, const QString &endMessage) {
    if (!endMessage.isEmpty()) return endMessage;
    const QString &kind = status.errorKind;
    if (kind == QLatin1String("network"))
        return QStringLiteral("Die Filmliste konnte nicht geladen werden: keine Verbindung zu ihrem Server. "
                              "Bitte überprüfe deine Internetverbindung.");
    // The status code joins the sentence only when there is one: 503 gives "(HTTP 503)", 0 leaves
    // the bracket out.
    if (kind == QLatin1String("http"))
        return status.httpStatus > 0
                   ? QStringLiteral("Der Server der Filmliste hat mit einem Fehler geantwortet (HTTP %1).")
                         .arg(status.httpStatus)
                   : QStringLiteral("Der Server der Filmliste hat mit einem Fehler geantwortet.");
    if (kind == QLatin1String("format"))
        return QStringLiteral("Die Filmliste ist beschädigt oder keine Filmliste.");
    if (kind == QLatin1String("disk"))
        return QStringLiteral("Die Filmliste konnte nicht gespeichert werden: Der Datenträger ist voll "
                              "oder nicht beschreibbar.");
    return QStringLiteral("Die Filmliste konnte nicht eingelesen werden.");
}

ListProblem::ListProblem(std::function<void()> onRetry, std::function<void()> onPickFile, QWidget *parent)
    : QWidget(parent) {
    auto *l = new QVBoxLayout(this);
    l->addStretch(1);
    m_icon = new IconLabel(QStringLiteral("error"), 44, secondaryColor(dark()), this);
    l->addWidget(m_icon, 0, Qt::AlignHCenter);
    l->addSpacing(12);
    m_title = new QLabel(QStringLiteral("Keine Filmliste"), this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    l->addWidget(m_title);
    l->addSpacing(6);
    m_message = new QLabel(this);
    // Plain text, so that angle brackets in a message show as they are instead of being taken for
    // rich text.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    // A wrapped label placed by alignment gets only its one-line hint: give
    // it a width, so its height follows from the text.
    m_message->setFixedWidth(440);
    l->addWidget(m_message, 0, Qt::AlignHCenter);
    l->addSpacing(18);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    m_retry = primaryBtn(QStringLiteral("Erneut versuchen"), std::move(onRetry), {}, this);
    row->addWidget(m_retry);
    row->addSpacing(8);
    m_file = secondaryBtn(QStringLiteral("Filmliste aus Datei …"), std::move(onPickFile), this);
    row->addWidget(m_file);
    row->addStretch(1);
    l->addLayout(row);
    l->addStretch(1);
    // Has to come after the icon and both labels are created, because it styles them through the
    // members.
    restyle();
    listen(this, brightnessChanged(), [this] { restyle(); });
}

// offline changes the icon only; the sentence is shown as given, so the caller has to pass a pair
// that fits.
void ListProblem::setMessage(const QString &message, bool offline) {
    m_message->setText(message);
    m_icon->setIcon(offline ? QStringLiteral("wifi_off") : QStringLiteral("error"));
}

QString ListProblem::message() const { return m_message->text(); }

void ListProblem::restyle() {
    const bool d = dark();
    m_icon->setColor(secondaryColor(d));
    m_title->setStyleSheet(css(title3(d)));
    TextStyle text = body(d);
    text.color = secondaryColor(d);
    m_message->setStyleSheet(css(text));
}

} // namespace kirondo::ui
