#pragma once
// The channel section's root: every channel of the cached channel list.
#include <QPointer>
#include <QWidget>

namespace kirondo::ui {

class Mac;
class RowList;

class ChannelsView : public QWidget {
    Q_OBJECT
public:
    explicit ChannelsView(QWidget *parent = nullptr);
    Mac *frame() const { return m_mac; }
    // The list while channels show, else nullptr.
    RowList *list() const;
    void rebuild();

protected:
    void showEvent(QShowEvent *e) override;

private:
    void openChannel(int row);
    Mac *m_mac;
    QPointer<RowList> m_list;
};

} // namespace kirondo::ui
