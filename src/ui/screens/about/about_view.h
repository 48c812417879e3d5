#pragma once
// Root screen of the "Über" section: the about text of the remote
// configuration, or the logo, the name and the tagline when there is none.
#include "ui/controls/mac.h"
#include <QPointer>
#include <QScrollArea>

namespace kirondo::ui {

class AboutView : public Mac {
    Q_OBJECT
public:
    explicit AboutView(QWidget *parent = nullptr);

    // Reads the about text from the current configuration and builds the body
    // for the current brightness.
    void rebuild();

    // The scroll view of the about text; nullptr while the fallback shows.
    QScrollArea *scroll() const { return m_scroll; }

private:
    QWidget *buildText(const QString &html, bool dark);
    QWidget *buildFallback(bool dark);

    QPointer<QScrollArea> m_scroll;
};

} // namespace kirondo::ui
