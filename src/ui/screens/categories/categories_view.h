#pragma once
// The category section's root: a tile per category of the cached list.
#include <QPointer>
#include <QWidget>

namespace kirondo::ui {

class CategoryGrid;
class Mac;

class CategoriesView : public QWidget {
    Q_OBJECT
public:
    explicit CategoriesView(QWidget *parent = nullptr);
    Mac *frame() const { return m_mac; }
    CategoryGrid *grid() const;
    void rebuild();

protected:
    void showEvent(QShowEvent *e) override;

private:
    void openCategory(int i);
    Mac *m_mac;
    QPointer<CategoryGrid> m_grid;
};

} // namespace kirondo::ui
