// The first screen of each section. Each line is owned by the screen it
// creates: replace the placeholder with the real view when it exists.
#include "ui/shell/shell.h"
#include <QScrollArea> // the views' headers hold QPointers to it
#include "ui/screens/about/about_view.h"
#include "ui/screens/categories/categories_view.h"
#include "ui/screens/channels/channels_view.h"
#include "ui/screens/downloads/downloads_view.h"
#include "ui/screens/program/program_view.h"
#include "ui/screens/search/search_view.h"

namespace kirondo::ui {

QWidget *Shell::createSectionScreen(int index) {
    switch (index) {
    case 0: return new SearchView;
    case 1: return new ChannelsView;
    case 2: return new ProgramView;
    case 3: return new CategoriesView;
    case 4: return new DownloadsView;
    case 5: return new AboutView;
    }
    return nullptr;
}

} // namespace kirondo::ui
