#pragma once
// The episodes of one series, page by page. Also opened by the detail screen's
// series chip with the item's "series_id" and "series_title".
#include "ui/lists/paged_items_view.h"

namespace kirondo::ui {

class SeriesItemsView : public PagedItemsView {
    Q_OBJECT
public:
    // seriesId: the series record's "id" ("" when absent); title: its "name".
    SeriesItemsView(QString seriesId, QString title, QWidget *parent = nullptr);
    QString seriesId() const { return m_id; }

protected:
    QCoro::Task<Json> fetchPage(int page) override;
    QString emptyText() const override;
    void updateBar() override;

private:
    QString m_id;
    QString m_title;
    bool m_barDone = false;
};

} // namespace kirondo::ui
