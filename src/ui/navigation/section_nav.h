#pragma once
// One section's page stack. Pushed screens slide in from the right over the one
// below and slide out to the right when popped. Above the pages lies an overlay
// layer for pop-up lists, menus and notices; it covers the section only, and
// hides together with its section.
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "ui/controls/popup_host.h"

class QPushButton;

namespace kirondo::ui {

class SectionNav : public QWidget, public PopupHost {
    Q_OBJECT
public:
    // Takes ownership of the first screen.
    explicit SectionNav(QWidget *firstScreen, QWidget *parent = nullptr);
    // The first screen comes from makeFirst when anything asks for the stack's
    // pages, when the stack is shown, or on createFirstScreen().
    explicit SectionNav(std::function<QWidget *()> makeFirst, QWidget *parent = nullptr);
    // Creates a first screen that is still to come (nothing otherwise).
    void createFirstScreen() const;
    bool firstScreenCreated() const { return !m_makeFirst; }

    // Adds a screen on top (takes ownership) and slides it in.
    void push(QWidget *screen);
    // Removes the top screen (not the first); it slides out and is deleted.
    void pop();
    // Removes every screen above the first one at once.
    void popToFirst();
    bool canGoBack() const { return pages().size() > 1; }
    int depth() const { return int(pages().size()); }
    QWidget *top() const { return pages().isEmpty() ? nullptr : pages().last(); }
    QWidget *first() const { return pages().isEmpty() ? nullptr : pages().first(); }
    QWidget *page(int i) const { return pages().value(i); }
    // Focus into the top screen: where it last was inside it, else its first Tab
    // stop, else (nothing to Tab to) its title.
    void focusTop(Qt::FocusReason reason = Qt::OtherFocusReason);

    // Index of the page holding w (w itself or one of its descendants), or -1.
    int indexOf(const QWidget *w) const;

    // Layer above the pages covering the whole section. Its children are
    // shown on top of the pages; clicks pass through wherever no child of it
    // lies (so a small notice does not block the page).
    QWidget *overlay() const { return m_overlay; }
    QWidget *popupLayer() const override { return m_overlay; }
    QMetaObject::Connection onScreenLeaving(QObject *context, std::function<void(QWidget *)> f) override {
        return connect(this, &SectionNav::screenRemoved, context, std::move(f));
    }

    // Length of the slide; 0 switches at once (tests, screenshots).
    static void setAnimationMs(int ms);
    static int animationMs();

    // The nearest page stack holding w, or nullptr.
    static SectionNav *of(const QWidget *w);

Q_SIGNALS:
    // A screen left the stack (before it is deleted); pop-ups anchored in it close.
    void screenRemoved(QWidget *screen);
    void depthChanged();

protected:
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void removeScreen(QWidget *screen, bool animate);
    void place(QWidget *firstScreen);
    const QList<QWidget *> &pages() const {
        createFirstScreen();
        return m_pages;
    }
    // Built on first need; the stack's const accessors may create it.
    mutable std::function<QWidget *()> m_makeFirst;
    mutable QList<QWidget *> m_pages;
    // The control that had focus when a screen was pushed over it, per screen;
    // focus returns there when that screen goes.
    QHash<QWidget *, QPointer<QWidget>> m_openers;
    QWidget *m_overlay;
};

// The back control for a screen: a chevron button ("Zurück") that pops the
// screen's stack, or nullptr when the screen is the first of its stack. A
// screen not yet placed in a stack gets a button that hides itself if it ends
// up as a first screen.
QWidget *back(QWidget *screen);

} // namespace kirondo::ui
