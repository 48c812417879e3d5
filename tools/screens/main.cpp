// kirondo-screens [--filmlist FILE] OUTDIR: renders the program's screens, in
// light and dark, offscreen as PNG files: against the demo service, or with
// --filmlist against kirondo-service over that film list.
#include "core/platform/json_preference_store.h"
#include "core/settings.h"
#include "host/main_window.h"
#include "service_launcher.h"
#include "tour.h"
#include "ui/app/app.h"
#include "ui/app/boot.h"
#include "ui/navigation/section_nav.h"
#include "ui/shell/sidebar.h"
#include "ui/theme/theme.h"
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>

using namespace kirondo;

namespace {

// Desktop services that touch nothing of the user's.
class NoOpener : public platform::UrlOpener {
public:
    // Reports success without opening anything, so callers carry on as if the link had been
    // opened.
    bool open(const QUrl &) override { return true; }
};
class NoChooser : public platform::FolderChooser {
public:
    // Both choosers answer at once with no choice, so no dialog can block the run.
    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }
    std::optional<QString> chooseFile(const QString &, const QString &, const QString &) override {
        return std::nullopt;
    }
};
class NoShare : public platform::ShareSheet {
public:
    void share(const QString &) override {}
};
class NoReview : public platform::StoreReview {
public:
    bool isAvailable() override { return false; }
    void requestReview() override {}
};
// Points the downloads folder at a given directory, which main() places inside its scratch
// directory.
class TempFolders : public platform::StandardFolders {
public:
    explicit TempFolders(QString dir)
        : m_dir(std::move(dir)) {}
    std::optional<QString> downloadsFolder() override { return m_dir; }

private:
    QString m_dir;
};

} // namespace

int main(int argc, char *argv[]) {
    // Qt picks its platform plugin in the QApplication constructor, so the variable must be set
    // before it. A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments();
    QString filmlist;
    if (args.size() == 4 && args[1] == QLatin1String("--filmlist")) {
        filmlist = args[2];
        // Removing the option and its value leaves the program name and OUTDIR, so one check below
        // serves both forms. "--filmlist FILE" without OUTDIR has three arguments, skips this
        // branch and ends in the usage message.
        args.remove(1, 2);
    }
    if (args.size() != 2 || args[1].startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: kirondo-screens [--filmlist FILE] OUTDIR\n");
        return 2;
    }
    const QString outDir = args[1];
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "kirondo-screens: cannot create %s\n", qPrintable(outDir));
        return 1;
    }

    QTemporaryDir scratch;
    // The replacements are installed before the settings are first read and the window is built,
    // so preferences come from the scratch directory, which is removed when main() returns.
    platform::setPreferenceStore(
        std::make_shared<platform::JsonPreferenceStore>(scratch.filePath(QStringLiteral("prefs.json"))));
    platform::setUrlOpener(std::make_shared<NoOpener>());
    platform::setFolderChooser(std::make_shared<NoChooser>());
    platform::setShareSheet(std::make_shared<NoShare>());
    platform::setStoreReview(std::make_shared<NoReview>());
    platform::setStandardFolders(
        std::make_shared<TempFolders>(scratch.filePath(QStringLiteral("Downloads"))));

    // Declared before the service and so destroyed after it: the service is stopped before the
    // directory with its index is deleted.
    QTemporaryDir indexDir; // the index lives only for this run
    std::unique_ptr<launch::LoopbackService> service;
    QString error;
    if (!filmlist.isEmpty()) {
        service =
            screens::startContentService(filmlist, indexDir.filePath(QStringLiteral("index.sqlite")), &error);
        // With a film list a missing service is fatal, unlike in the demo case, where the run goes
        // on.
        if (!service) {
            std::fprintf(stderr, "kirondo-screens: %s\n", qPrintable(error));
            return 1;
        }
    } else if (!(service = screens::startDemoService(&error))) {
        // Without the service the shell still shows, with its error panels.
        std::fprintf(stderr, "kirondo-screens: no demo service (%s); using a dead address\n",
                     qPrintable(error));
    }
    Settings settings = Settings::current();
    if (service) {
        settings.apiBase = service->apiBase();
        settings.siteBase = service->baseUrl();
        settings.apiKey = service->apiKey();
    } else {
        settings.apiBase = QStringLiteral("http://127.0.0.1:9/v2");
        settings.siteBase = QStringLiteral("http://127.0.0.1:9");
    }
    // The addresses must be current before runApp() builds the shell. Without a service the key
    // stays as it was.
    Settings::setCurrent(settings);

    // With durations of zero a picture can't catch a transition halfway.
    ui::SectionNav::setAnimationMs(0);
    ui::detail::ThemeBtn::setAnimationMs(0);
    ui::kAppTheme().set(ui::AppTheme::light);

    host::MainWindow window;
    window.resize(1200, 800);
    window.show();
    ui::App *root = nullptr;
    auto entry = [&]() -> QCoro::Task<> { root = co_await ui::runApp(window.content()); }();
    // root stays null until runApp() has finished, so it is tested before the boot state. The wait
    // lasts at most 400 times 25 ms, ten seconds.
    for (int i = 0; i < 400 && !(root && root->frame()->boot()->ready()); ++i)
        screens::Tour::wait(25);
    if (!root || !root->frame()->boot()->ready()) {
        std::fprintf(stderr, "kirondo-screens: the shell did not appear\n");
        return 1;
    }

    screens::Tour tour(&window);
    int written = 0;
    // All steps run in order on the same window, first in light and then in dark, so a step can
    // build on what the one before it left.
    for (const auto theme : {ui::AppTheme::light, ui::AppTheme::dark}) {
        ui::kAppTheme().set(theme);
        const QString suffix = theme == ui::AppTheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Numbering restarts for each theme, so the two pictures of a step share a number and sort
        // side by side: the third step gives "03-NAME-light.png" and "03-NAME-dark.png", with the
        // step's name in the middle.
        int n = 0;
        for (const auto &step : screens::tourSteps()) {
            ++n;
            step.run(tour);
            // The grab comes after settling, so that changes the step has set off can reach the
            // window first.
            tour.settle();
            const QString file = QDir(outDir).filePath(
                QStringLiteral("%1-%2-%3.png").arg(n, 2, 10, QLatin1Char('0')).arg(step.name, suffix));
            if (!window.grab().save(file)) {
                std::fprintf(stderr, "kirondo-screens: cannot write %s\n", qPrintable(file));
                // The first picture that can't be saved ends the run; those already written stay.
                return 1;
            }
            ++written;
        }
        tour.showAlone(nullptr);
    }
    std::printf("kirondo-screens: %d pictures in %s\n", written, qPrintable(outDir));
    return 0;
}
