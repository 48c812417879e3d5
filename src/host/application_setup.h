#pragma once
// What the program does with its application object before the first window.
// The start-up benchmark calls it too, so it measures what a person's start
// does.
class QApplication;

namespace kirondo::host {

class MainWindow;

void prepareApplication(QApplication &app);

// Gives the window its first size and the program its icon, and shows it.
void showMainWindow(MainWindow &window);

} // namespace kirondo::host
