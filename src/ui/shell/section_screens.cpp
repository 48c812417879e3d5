// The first screen of each section. Each line is owned by the screen it
// creates: replace the placeholder with the real view when it exists.
#include "ui/shell/shell.h"
#include <QScrollArea> // the views' headers hold QPointers to it
#include "ui/screens/about/about_view.h"
#include "ui/screens/downloads/downloads_view.h"

namespace kirondo::ui {

QWidget *Shell::createSectionScreen(int index) {
    switch (index) {
    case 0: return placeholderScreen(sectionLabel(0)); // SearchView
    case 1: return placeholderScreen(sectionLabel(1)); // ChannelsView
    case 2: return placeholderScreen(sectionLabel(2)); // ProgramView
    case 3: return placeholderScreen(sectionLabel(3)); // CategoriesView
    case 4: return new DownloadsView;
    case 5: return new AboutView;
    }
    return nullptr;
}

} // namespace kirondo::ui
