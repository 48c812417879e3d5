#pragma once
// The library's entry and its root views.
#include <QCoroTask>
#include <QWidget>

namespace kirondo::ui {

class Boot;

// Carries the user's appearance to everything below it and shows the boot
// screen (which becomes the shell).
class KirondoMacApp : public QWidget {
    Q_OBJECT
public:
    explicit KirondoMacApp(QWidget *parent = nullptr);
    Boot *boot() const { return m_boot; }

private:
    Boot *m_boot;
};

// The root view: only KirondoMacApp.
class App : public QWidget {
    Q_OBJECT
public:
    explicit App(QWidget *parent = nullptr);
    KirondoMacApp *frame() const { return m_frame; }

private:
    KirondoMacApp *m_frame;
};

// Prepares the toolkit side (style, palette, desktop brightness watcher);
// safe to call more than once. The icon font loads on first use, or after the
// boot screen's first frame (WarmUp).
void prepareToolkit();

// Starts reading the desktop's font list and registering the icon font beside
// the window's creation, so that the first texts and icons find them ready. Call once the
// QApplication exists; safe to call more than once.
void prepareFontsAhead();

// The entry: prepares the download manager, then puts the root view into
// container (filling it) and gives it back.
QCoro::Task<App *> runApp(QWidget *container);

} // namespace kirondo::ui
