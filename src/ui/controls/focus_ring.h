#pragma once
// Keyboard focus shows a ring; focus that followed a click does not. The last
// input decides: a key press turns rings on, a mouse press turns them off.
// The focused widget carries the property "focusRing" (true while its ring
// shows), so style sheets can select on it and painted widgets can ask.
class QWidget;

namespace kirondo::ui {

// Starts watching input (idempotent; needs the application object).
void trackFocusRing();
// Whether w has focus and should show its ring now.
bool showsFocusRing(const QWidget *w);
// The last input was a key press (true before any input).
bool keyboardInput();

} // namespace kirondo::ui
