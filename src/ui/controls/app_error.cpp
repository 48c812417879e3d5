/*
 * Builds a vertically centred error panel and switches it between a failure and a waiting state.
 * The constructor creates the child widgets once. restyle() then colours them, first directly and
 * again on a brightness change, so it may only run when icon, message and hint exist. setState()
 * swaps texts and icon but no colours, and leaves the retry button as it is in both states.
 */
#include "ui/controls/app_error.h"

#include "ui/controls/buttons.h"
#include "ui/theme/icons.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"
#include <QLabel>
#include <QVBoxLayout>

namespace kirondo::ui {

AppError::AppError(const QString &message, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent) {
    auto *l = new QVBoxLayout(this);
    l->addStretch(1);
    m_icon = new IconLabel(QStringLiteral("wifi_off"), 44, secondaryColor(dark()), this);
    l->addWidget(m_icon, 0, Qt::AlignHCenter);
    l->addSpacing(12);
    m_message = new QLabel(message, this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    l->addWidget(m_message);
    l->addSpacing(6);
    m_hint = new QLabel(QStringLiteral("Bitte überprüfe deine Internetverbindung."), this);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    l->addWidget(m_hint);
    l->addSpacing(18);
    // An empty onRetry leaves this button disabled, because primaryBtn() hands the action to
    // connectAction().
    m_retry = primaryBtn(QStringLiteral("Erneut versuchen"), std::move(onRetry), {}, this);
    l->addWidget(m_retry, 0, Qt::AlignHCenter);
    l->addStretch(1);
    restyle();
    listen(this, brightnessChanged(), [this] { restyle(); });
}

QString AppError::message() const { return m_message->text(); }
QString AppError::hint() const { return m_hint->text(); }

void AppError::setState(const QString &message, bool waiting) {
    // The message is compared before the waiting check, so a new text gets through even when the
    // state stays the same.
    if (m_message->text() != message) m_message->setText(message);
    // m_waiting starts as false, which matches the icon and hint set by the constructor.
    if (waiting == m_waiting) return;
    m_waiting = waiting;
    m_icon->setIcon(waiting ? QStringLiteral("hourglass_empty") : QStringLiteral("wifi_off"));
    m_hint->setText(waiting ? QStringLiteral("Die Liste erscheint von selbst, sobald der Dienst fertig ist.")
                            : QStringLiteral("Bitte überprüfe deine Internetverbindung."));
}

void AppError::restyle() {
    const bool d = dark();
    m_icon->setColor(secondaryColor(d));
    m_message->setStyleSheet(css(title3(d)));
    TextStyle hint = body(d);
    hint.color = secondaryColor(d);
    m_hint->setStyleSheet(css(hint));
}

} // namespace kirondo::ui
