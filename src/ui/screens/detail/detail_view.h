#pragma once
// One content item in full: picture, title, series and channel, facts, the
// broadcaster's page, downloads by quality, the description and the rating box.
#include "ui/screens/detail/detail_format.h"
#include "wire/json.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QLayout;
class QScrollArea;
class QVBoxLayout;

namespace kirondo::ui {

class Chip;
class Mac;

namespace detail {
class DownloadMenuButton;
class RatingBox;
class WrapText;
} // namespace detail

// The passing notice at the bottom of a section (the overlay it lies in),
// shown for DetailView::toastMs().
void showNotice(const QString &text, QWidget *overlay);

class DetailView : public QWidget {
    Q_OBJECT
public:
    explicit DetailView(qint64 id, QWidget *parent = nullptr);
    ~DetailView() override;

    qint64 itemId() const { return m_id; }
    bool loading() const { return m_loading; }
    bool failed() const { return m_failed; }
    const std::optional<Json> &item() const { return m_item; }
    Mac *frame() const { return m_mac; }

    // (Re)loads the item record; also the retry action of the error panel.
    QCoro::Task<> _load();
    // The loaded item's download choices; empty without an item.
    QList<detail::Quality> _qualities() const;
    // Hands one choice to the download manager and shows the notice.
    void _download(const detail::Quality &choice);
    // A short notice at the bottom of the section, removed after the notice time.
    void _toast(const QString &text);

    // The text the share button hands to the share sheet: the web site's page
    // of the item; with a content service on this machine, whose site means
    // nothing to anyone else, the broadcaster's page ("link_mediathek"), and
    // nothing (no share button) when the item has none.
    QString shareText() const;
    // Runs the "In Mediathek öffnen" action.
    void openMediathek();

    // Parts of the content for tests and the screenshot tour; null when absent.
    QScrollArea *scrollArea() const;
    detail::DownloadMenuButton *downloadButton() const;
    detail::RatingBox *ratingBox() const;

    // How long a notice stays (2 s); tests shorten it.
    static void setToastMs(int ms);
    static int toastMs();

private:
    enum class Phase { none, loading, loaded, failed };
    Phase phase() const;
    void scheduleRebuild();
    void rebuild();
    QWidget *_detailBody(const Json &item);
    QLayout *topPart(const Json &item, QWidget *content, detail::WrapText **title);
    QWidget *chipsPart(const Json &item, QWidget *content);
    QWidget *factsPart(const Json &item, QWidget *content);
    QLayout *buttonsPart(const Json &item, QWidget *content);
    void descriptionPart(const Json &item, QWidget *content, QVBoxLayout *col, QLabel **heading,
                         detail::WrapText **excerpt);
    void ratingPart(const Json &item, QWidget *content, QVBoxLayout *col);
    void share();

    const qint64 m_id;
    std::optional<Json> m_item;
    bool m_loading = true;
    bool m_failed = false;

    Mac *m_mac;
    Phase m_shown = Phase::none;
    bool m_rebuildQueued = false;
    QPointer<QScrollArea> m_scroll;
    QPointer<Chip> m_channelChip;
    QPointer<detail::DownloadMenuButton> m_downloadBtn;
    QPointer<detail::RatingBox> m_ratingBox;
};

} // namespace kirondo::ui
