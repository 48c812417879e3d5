#pragma once
// Every download of this run, grouped into running, finished and unsuccessful
// ones, kept in step with the download manager at each of its notifications.
#include "core/download_manager.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace kirondo::ui {

class Mac;
class ElidedLabel;
class IconLabel;

namespace detail {
class DownloadCard;
class FolderBanner;
} // namespace detail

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
    // turn of the event loop).
    void rebuildNow();

private:
    struct Group {
        QWidget *box = nullptr;
        QLabel *heading = nullptr;
        QVBoxLayout *cards = nullptr;
        const char *title = "";
    };

    void scheduleRebuild();
    // Brings the screen in step with the manager. Widgets that stay are
    // updated in place; only cards that appear or go are created or deleted.
    void rebuild();
    void restyle();
    QWidget *buildList();
    QWidget *buildEmpty();
    // Gives true when a card was added or moved.
    bool placeCards(Group &group, const Entries &entries);
    // Tab order of the cards' controls as shown, after the banner.
    void orderTabs();
    // Entry ids of the cards in the order they are shown.
    QStringList shownOrder() const;
    // Where focus goes when it sat on the control role of the card of id,
    // which went away; before: shownOrder() before the change. nullptr: no card fits.
    QWidget *focusAfter(const QString &id, const QString &role, const QStringList &before) const;

    DownloadManager &m_manager;
    Mac *m_mac;
    QPushButton *m_folderAction = nullptr;
    QPushButton *m_clearAction = nullptr;
    QWidget *m_empty = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyHint = nullptr;
    IconLabel *m_emptyGlyph = nullptr;
    QPushButton *m_emptyFolder = nullptr;
    QScrollArea *m_scroll = nullptr;
    detail::FolderBanner *m_banner = nullptr;
    Group m_groups[3];
    QHash<QString, QPointer<detail::DownloadCard>> m_cards; // by entry id
    bool m_queued = false;
    // Retries a change held back while the person presses a control it would remove.
    QTimer m_heldBack;
};

} // namespace kirondo::ui
