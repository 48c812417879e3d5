#pragma once
// The first section's root: the popular items of a channel, or the results of
// the query published in kSearchQuery, page by page.
#include "ui/lists/paged_items_view.h"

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
    // The query suggested under an empty result ("" while none).
    QString hint() const { return m_hint; }
    // Shorter forms of a query to try when it found nothing: without the
    // field signs, then its longer words cut by one to three letters.
    static QStringList hintCandidates(const QString &query);
    // The one sentence under an empty result that explains the signs.
    static QString syntaxHelp();

    // Listener of kSearchQuery.
    void _onQuery();
    void _loadPopular();

protected:
    QCoro::Task<Json> fetchPage(int page) override;
    bool pagingActive() const override { return searchMode(); }
    void retry() override;
    void updateBar() override;
    QString emptyText() const override;
    QWidget *makeEmpty() const override;
    void loaded(bool more, bool ok) override;

private:
    QCoro::Task<> loadPopular();
    void chooseChannel(qint64 id);
    QCoro::Task<> findHint(QString query);

    qint64 _channel = 1;
    QString _query;
    enum class Bar { none, search, popular, popularNoChannels };
    Bar m_bar = Bar::none;
    QPointer<Select> m_select;
    QPointer<QWidget> m_backBtn;
    QPointer<QWidget> m_toggle;
    QString m_hint;
};

} // namespace kirondo::ui
