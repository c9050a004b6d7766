#pragma once

// The settings window: the search sidebar on the left (200 to 260 pt, never
// collapsed) and one page on the right, titled after it. The page shown is
// Preferences' settingsPage; each switch builds the page afresh, so a page's
// transient state goes with it. A chosen search result's guidance sits above
// the page, and the page reveals the result's row.

#include "app/settings/SettingsSearchNavigation.h"
#include "app/settings/ui/SettingsContext.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QSplitter;
class QVBoxLayout;

namespace settings::ui {

class SettingsReveal;
class SettingsSearchSidebar;

class SettingsView : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize defaultSize{940, 700};
    static constexpr QSize minimumWindowSize{820, 600};

    // Builds the page for a destination; the window's own pages when empty.
    using PageFactory = std::function<QWidget *(preferences::SettingsDestination, SettingsContext &)>;

    explicit SettingsView(SettingsContext context, PageFactory pages = {}, QWidget *parent = nullptr);
    ~SettingsView() override;

    SettingsSearchSidebar &sidebar() const { return *m_sidebar; }
    SettingsSearchNavigation &navigation() const { return *m_navigation; }
    SettingsReveal &reveal() const { return *m_reveal; }
    QSplitter *splitter() const { return m_splitter; }
    QLabel *guidanceLine() const { return m_guidance; }
    QWidget *page() const { return m_page; }
    // System reduce motion, or else the application's.
    bool reduceMotion() const;
    // Ctrl+F: the search field takes the focus.
    void focusSearch();

    // The window's own page for a destination: the Shortcuts page, or an empty
    // page surface for a page still to come.
    static QWidget *standardPage(preferences::SettingsDestination page, SettingsContext &context);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void showPage();
    void requestChanged();
    void applyRequest();

    SettingsContext m_context;
    PageFactory m_pages;
    std::unique_ptr<SettingsSearchNavigation> m_navigation;
    SettingsReveal *m_reveal;
    SettingsSearchSidebar *m_sidebar;
    QSplitter *m_splitter;
    QLabel *m_guidance;
    QVBoxLayout *m_detailLayout;
    QWidget *m_page = nullptr;
};

} // namespace settings::ui
