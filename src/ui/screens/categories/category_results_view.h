#pragma once
// The items of one category: the results of a search for its name, page by page.
#include "ui/lists/paged_items_view.h"

namespace kirondo::ui {

class CategoryResultsView : public PagedItemsView {
    Q_OBJECT
public:
    explicit CategoryResultsView(QString name, QWidget *parent = nullptr);
    QString name() const { return m_name; }

protected:
    QCoro::Task<Json> fetchPage(int page) override;
    void updateBar() override;

private:
    QString m_name;
    bool m_barDone = false;
};

} // namespace kirondo::ui
