#pragma once
// Keyboard focus shows a ring; focus that followed a click does not. The last
// input decides: a key press turns rings on, a mouse press turns them off.
// The focused widget carries the property "focusRing" (true while its ring
// shows), so style sheets can select on it and painted widgets can ask.
#include <QtGlobal>

class QPainter;
class QRectF;
class QWidget;

namespace kirondo::ui {

// Starts watching input (idempotent; needs the application object).
void trackFocusRing();
// Whether w has focus and should show its ring now.
bool showsFocusRing(const QWidget *w);
// The last input was a key press (true before any input).
bool keyboardInput();
// The ring: an accent line of 2 around r.
void paintFocusRing(QPainter &p, const QRectF &r, qreal radius);
// For a focusable widget whose ring an ancestor paints around it (text that
// fills its own box has no room for one): repaints painter whenever the
// widget's focus or ring changes.
void repaintOnRing(QWidget *focusable, QWidget *painter);
// Draws the ring just inside w, over its children (a scroll area whose view
// fills it: the text it scrolls has no border of its own to mark).
void ringOver(QWidget *w);

} // namespace kirondo::ui
