#pragma once
// Every download of this run, grouped into running, finished and unsuccessful
// ones, rebuilt from the download manager at each of its notifications.
#include "core/download_manager.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace kirondo::ui {

class Mac;

class DownloadsView : public QWidget {
    Q_OBJECT
public:
    // Shows the shared manager; tests may hand in one of their own.
    explicit DownloadsView(QWidget *parent = nullptr);
    explicit DownloadsView(DownloadManager &manager, QWidget *parent = nullptr);
    ~DownloadsView() override;

    using Entries = std::vector<std::shared_ptr<DownloadEntry>>;
    struct Groups {
        Entries active;   // downloading
        Entries finished; // done
        Entries failed;   // failed and cancelled, mixed in list order
    };
    // The three groups, each in the list's order (newest first).
    static Groups group(const Entries &downloads);
    // "Zielordner: " + last segment of the base folder + "/Kirondo".
    static QString folderButtonText(const QString &baseDir);

    Mac *frame() const { return m_mac; }
    QScrollArea *scrollArea() const;
    // Applies pending notifications now (they are otherwise applied on the next
    // turn of the event loop, so a card's button never deletes itself).
    void rebuildNow();

private:
    void scheduleRebuild();
    void rebuild();
    QWidget *buildList(const Groups &groups);
    QWidget *buildEmpty();

    DownloadManager &m_manager;
    Mac *m_mac;
    QPointer<QScrollArea> m_scroll;
    bool m_queued = false;
    int m_scrollValue = 0;
    Notifier::Handle m_listener = 0;
};

} // namespace kirondo::ui
