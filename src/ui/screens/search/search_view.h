#pragma once
// The first section's root: the popular items of a channel, or the results of
// the query published in kSearchQuery, page by page.
#include "ui/screens/results/paged_items_view.h"

#include <QPointer>

namespace kirondo::ui {

class Select;

class SearchView : public PagedItemsView {
    Q_OBJECT
public:
    explicit SearchView(QWidget *parent = nullptr);
    ~SearchView() override;

    qint64 channel() const { return _channel; }
    QString query() const { return _query; }
    bool searchMode() const { return !_query.isEmpty(); }
    // The channel selector while it shows (popular mode with channels).
    Select *channelSelect() const;
    QWidget *backToPopularButton() const { return m_backBtn; }

    // Listener of kSearchQuery.
    void _onQuery();
    void _loadPopular();

protected:
    QCoro::Task<Json> fetchPage(int page) override;
    bool pagingActive() const override { return searchMode(); }
    void retry() override;
    void updateBar() override;

private:
    QCoro::Task<> loadPopular();
    void chooseChannel(qint64 id);

    qint64 _channel = 1;
    QString _query;
    enum class Bar { none, search, popular, popularNoChannels };
    Bar m_bar = Bar::none;
    QPointer<Select> m_select;
    QPointer<QWidget> m_backBtn;
    QPointer<QWidget> m_toggle;
};

} // namespace kirondo::ui
