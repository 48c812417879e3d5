#pragma once
// What the program does with its application object before the first window.
// The start-up benchmark calls it too, so it measures what a person's start
// does.
class QApplication;

namespace kirondo::host {

void prepareApplication(QApplication &app);

} // namespace kirondo::host
