#pragma once
// The empty panel: an icon (40, secondary grey at 60 %) above a text.
#include <QWidget>

class QLabel;

namespace kirondo::ui {

class IconLabel;

class Empty : public QWidget {
    Q_OBJECT
public:
    Empty(const QString &text, const QString &icon, QWidget *parent = nullptr);
    QString text() const;
    // Puts w under the text (a suggestion to follow).
    void addAction(QWidget *w);

private:
    void restyle();
    IconLabel *m_icon;
    QLabel *m_text;
};

} // namespace kirondo::ui
