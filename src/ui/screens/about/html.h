#pragma once
// Renders the about text as a column of native blocks: headings, horizontal
// rules and paragraphs of text and link runs. Every text is laid out as plain
// text with QTextLayout, so nothing of the about text reaches a rich-text
// engine. One widget paints all blocks and only the visible ones, so even a
// huge text costs no widget per block. Internal to the About screen.
#include <QHash>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <memory>
#include <vector>

namespace kirondo::ui {

class Html : public QWidget {
    Q_OBJECT
public:
    enum class BlockKind { paragraph, heading, rule };
    struct Run {
        QString text;
        QString href;
        bool link = false;
    };

    // Built for one brightness: the owner builds a new one when it changes.
    Html(const QString &html, bool dark, QWidget *parent = nullptr);
    ~Html() override;

    // The blocks top to bottom. A heading holds one run with its text; a rule
    // holds none.
    int blockCount() const { return int(m_blocks.size()); }
    BlockKind blockKind(int block) const;
    const QList<Run> &blockRuns(int block) const;
    // The block's text as laid out (runs joined, nothing inserted between them).
    QString blockText(int block) const;
    // The block's area at the current width.
    QRect blockRect(int block) const;
    // Centre of the first character of a run in widget coordinates at the
    // current width; a null point when the run has no text.
    QPoint runCenter(int block, int run) const;
    // Block and run under a point: {-1, -1} when none.
    std::pair<int, int> runAt(const QPointF &pos) const;

    // Opens a link address with the desktop's URL opener when it is a valid
    // http, https or mailto address; anything else does nothing. Failures are
    // ignored. True when the opener was asked.
    static bool openLink(const QString &href);

    // Keyboard access to the links: Tab and Shift+Tab step through them in
    // reading order, Return, Enter or Space opens the focused one.
    int linkCount() const { return int(m_links.size()); }
    // The focused link as {block, run}; {-1, -1} when none.
    std::pair<int, int> focusedLink() const;
    // The area a run covers, one rectangle per line it spans, in widget
    // coordinates at the current width.
    QList<QRect> runRects(int block, int run) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

Q_SIGNALS:
    // A link got the keyboard focus; `rect` (widget coordinates) should be
    // scrolled into view.
    void linkFocused(const QRect &rect);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void leaveEvent(QEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;
    bool focusNextPrevChild(bool next) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    struct Block;
    // Lays every block out at `width` unless already done; gives the height.
    int layoutAt(int width) const;
    int blockAtY(qreal y) const;
    std::pair<int, int> linkAt(const QPointF &pos) const;
    void setFocusedLink(int index);
    QRect focusedLinkRect() const;

    std::vector<std::unique_ptr<Block>> m_blocks;
    QColor m_lineColor;
    mutable int m_layoutWidth = -1;
    mutable int m_layoutHeight = 0;
    mutable QHash<int, int> m_heights; // width -> height
    std::pair<int, int> m_pressed{-1, -1};
    std::vector<std::pair<int, int>> m_links; // {block, run} in reading order
    int m_focusLink = -1;                     // index into m_links
    QString m_textName;                       // accessible name with no link focused
};

} // namespace kirondo::ui
