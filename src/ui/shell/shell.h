#pragma once
// The main screen after start-up: sidebar, divider and the six sections, each
// with its own page stack, all created at once; only the selected one shows.
#include <QWidget>
#include <array>

class QLineEdit;
class QStackedWidget;

namespace kirondo::ui {

class SectionNav;
namespace detail {
class Sidebar;
}

class Shell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSections = 6;
    explicit Shell(QWidget *parent = nullptr);
    ~Shell() override;

    int selectedSection() const { return m_selected; }
    // Selecting the selected section again changes nothing.
    void selectSection(int index);
    SectionNav *nav(int index) const { return m_navs.at(index); }
    SectionNav *currentNav() const { return m_navs.at(m_selected); }
    const std::array<SectionNav *, kSections> &navs() const { return m_navs; }
    QLineEdit *searchField() const;
    detail::Sidebar *sidebar() const { return m_sidebar; }

    // Return in the search field: section 0, back to its first screen, publish
    // the trimmed text.
    void submitSearch(const QString &text);

    // F6: from the sidebar to the visible page (where focus last was in it) and back.
    void switchFocusPart();

    // The first screen of a section (placeholder until its screen exists).
    static QWidget *createSectionScreen(int index);
    static QString sectionLabel(int index);

protected:
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *e) override;

private:
    void onQueryChanged();
    void createNextSectionScreen();
    void closePopups();
    detail::Sidebar *m_sidebar;
    QStackedWidget *m_content;
    std::array<SectionNav *, kSections> m_navs{};
    int m_selected = 0;
    int m_queryListener = 0;
    bool m_restScheduled = false;
};

// A plain page standing in for a section whose screen is not built yet.
QWidget *placeholderScreen(const QString &title);

} // namespace kirondo::ui
