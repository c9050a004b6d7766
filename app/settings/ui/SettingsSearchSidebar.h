#pragma once

// The settings window's left column: the search field over the list of pages,
// or, while the field holds a word, the matching settings grouped by page.
// Up and Down move through the results, Return opens one, Escape clears.

#include "app/settings/SettingsSearchNavigation.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QStackedWidget;
class QToolButton;

namespace settings::ui {

class SettingsSearchSidebar : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsSearchSidebar(SettingsSearchNavigation &navigation, QWidget *parent = nullptr);

    // Puts the keyboard focus into the search field (Ctrl+F).
    void focusSearch();

    QLineEdit *searchField() const { return m_field; }
    QToolButton *clearButton() const { return m_clear; }
    QListWidget *pageList() const { return m_pages; }
    QListWidget *resultList() const { return m_results; }
    // Whether the result list (not the page list) is shown.
    bool showingResults() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void renderPageIcons();
    void queryChanged();
    void rebuildResults();
    void selectionChanged();
    void pageChanged();
    QWidget *resultRow(const SettingsSearchEntry &entry, bool selected);

    SettingsSearchNavigation &m_navigation;
    QWidget *m_searchRow;
    QLineEdit *m_field;
    QToolButton *m_clear;
    QStackedWidget *m_lists;
    QListWidget *m_pages;
    QListWidget *m_results;
    bool m_updating = false;
};

} // namespace settings::ui
