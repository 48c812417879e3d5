#pragma once
// The toolkit's own texts (file dialogs, context menus, standard buttons)
// in German, like the rest of the program, whatever the desktop's language.
class QCoreApplication;

namespace kirondo::host {

// Loads Qt's German translations where the system has them; false when it
// has none (the toolkit's texts then stay English).
bool installToolkitTranslations(QCoreApplication &app);

} // namespace kirondo::host
