#pragma once
// Preparation that the shell needs and the boot screen does not: the icon
// font, the text styles' fonts, the search field's clear icon. Runs after the
// boot screen's first frame, while the start-up loads wait for the network,
// one step per turn of the event loop, so neither the first frame nor a reply
// waits for more than one step. Everything it prepares is also prepared on
// first use, so skipping it changes nothing but time.
#include <functional>
#include <vector>

namespace kirondo::ui {

class WarmUp {
public:
    using Step = std::function<void()>;
    // The steps in the order they run.
    static std::vector<Step> steps();
    // Runs the steps once per run of the program (later calls do nothing).
    static void start();
    static bool started();
};

} // namespace kirondo::ui
