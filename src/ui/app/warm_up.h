#pragma once
// Preparation that the shell needs and the boot screen does not: the icon
// font, the text styles' fonts. Runs after the boot screen's first frame,
// while the start-up loads wait for the network, one step per turn of the
// event loop, so neither the first frame nor a reply waits for more than one
// step. Everything it prepares is also prepared on first use, so skipping it
// changes nothing but time: it does not start when the first frame already
// shows what follows the boot screen, and the steps left stop once that is
// shown.
//
// Late steps wait until the boot screen has given way to what follows it (the
// shell, or a problem) and that is on screen: looking things up in the
// desktop's icon theme costs more than the whole first screen and shows
// nothing before the person types.
#include <functional>
#include <vector>

class QWidget;

namespace kirondo::ui {

class WarmUp {
public:
    using Step = std::function<void()>;
    // The steps in the order they run.
    static std::vector<Step> steps();
    // Runs the steps once per run of the program (later calls do nothing).
    static void start();
    static bool started();

    // Adds a step to run after the first frame of what follows the boot
    // screen (the host's window icon from the desktop's theme, say).
    static void addLateStep(Step step);
    // Runs the late steps (once per run of the program) after the next paint
    // of shown.
    static void startLateAfterPaintOf(QWidget *shown);
    static bool lateStarted();
};

} // namespace kirondo::ui
