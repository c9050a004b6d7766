#pragma once

#include "app/settings/SettingsSearchRequest.h"
#include "app/shortcuts/ShortcutStore.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

class QGraphicsDropShadowEffect;

namespace shortcuts {

class ShortcutSettingsGroups;

// The page reveals the control whose search identifier is the request's
// targetID ("shortcut.<command>" or "reference.<keys>").
using settings::SettingsSearchRequest;

// The Shortcuts settings page: an introduction with "Reset all to defaults",
// a search field pinned at the top while the list scrolls beneath it, and the
// list of commands and standard shortcuts. It keeps no chords of its own.
// The settings window hands it search requests and may watch what it reveals.
class ShortcutsSettings : public QWidget
{
    Q_OBJECT

public:
    explicit ShortcutsSettings(ShortcutStore &store, QWidget *parent = nullptr);
    ~ShortcutsSettings() override;

    // The settings search's current request; the row it names is scrolled to
    // and handed to searchTargetHook for highlighting.
    void setSearchRequest(const std::optional<SettingsSearchRequest> &request);
    std::function<void(QWidget *target, const SettingsSearchRequest &)> searchTargetHook;

    void reveal(ShortcutCommand command);
    void requestReset();
    void resetAll();

    QString search() const;
    void setSearch(const QString &search);
    bool canReset() const;

    QLineEdit *searchField() const { return m_searchField; }
    QPushButton *resetButton() const { return m_resetButton; }
    QScrollArea *scrollArea() const { return m_scroll; }
    ShortcutSettingsGroups *groups() const { return m_groups; }
    QMessageBox *confirmation() const { return m_confirmation; }
    bool headerPinned() const { return m_pinned; }
    // The reset button beside the instructions, or below them when narrow.
    bool introductionStacked() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void endRecording();
    void revealRequested();
    void placeHeader();
    void arrangeIntroduction();
    void scrollToCentre(QWidget *target);
    void updateReset();

    QPointer<ShortcutStore> m_store;
    QScrollArea *m_scroll;
    QWidget *m_content;
    QWidget *m_introduction;
    QBoxLayout *m_introLayout;
    QLabel *m_instructions;
    QWidget *m_headerSlot;
    QWidget *m_header;
    QLineEdit *m_searchField;
    QPushButton *m_resetButton;
    ShortcutSettingsGroups *m_groups;
    QGraphicsDropShadowEffect *m_shadow;
    QPointer<QMessageBox> m_confirmation;
    bool m_pinned = false;
    bool m_shown = false;
};

} // namespace shortcuts
