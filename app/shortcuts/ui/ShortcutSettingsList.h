#pragma once

#include "app/shortcuts/ShortcutStore.h"

#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace shortcuts {

class ShortcutBindingControl;

using RevealAction = std::function<void(ShortcutCommand)>;

// One command: its title and note, its binding control, the capture hint
// while capture records, and the failure line after a refused change.
class ShortcutSettingRow : public QWidget
{
    Q_OBJECT

public:
    ShortcutSettingRow(ShortcutCommand command, ShortcutStore &store, RevealAction reveal, bool compact,
                       QWidget *parent = nullptr);

    ShortcutCommand command() const { return m_command; }
    ShortcutBindingControl *binding() const { return m_binding; }
    QLabel *note() const { return m_note; }
    QLabel *captureHint() const { return m_hint; }
    QLabel *failureLine() const { return m_failure; }
    QPushButton *conflictLink() const { return m_conflict; }
    // Title beside the binding, or above it when the width is too small.
    bool isStacked() const;

Q_SIGNALS:
    // A refusal for this row was announced to assistive technology.
    void announced(const QString &message);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void failureChanged();
    void arrange(int width);

    ShortcutCommand m_command;
    QPointer<ShortcutStore> m_store;
    RevealAction m_reveal;
    ShortcutBindingControl *m_binding;
    QLabel *m_note = nullptr;
    QWidget *m_text;
    QBoxLayout *m_arrangement;
    int m_textMinimum;
    QLabel *m_hint;
    QLabel *m_failure;
    QPushButton *m_conflict;
};

// A built-in shortcut, shown read-only.
class ShortcutReferenceRow : public QWidget
{
    Q_OBJECT

public:
    ShortcutReferenceRow(const preferences::ShortcutReference &reference, QWidget *parent = nullptr);
    const preferences::ShortcutReference &reference() const { return m_reference; }

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    preferences::ShortcutReference m_reference;
};

// The list below the page's search field: a card of rows for each group with
// a matching command, the standard shortcuts that match, a placeholder when
// nothing matches, and a notice when the row of a refused change is hidden.
class ShortcutSettingsGroups : public QWidget
{
    Q_OBJECT

public:
    ShortcutSettingsGroups(ShortcutStore &store, RevealAction reveal, QWidget *parent = nullptr);

    void setSearch(const QString &search);
    const QString &search() const { return m_search; }

    ShortcutSettingRow *row(ShortcutCommand command) const { return m_rows.value(command); }
    // What the list shows now, in order.
    QList<ShortcutCommand> shownCommands() const;
    QList<preferences::ShortcutGroup> shownGroups() const;
    QList<QString> shownReferences() const;
    // Rows preceded by a divider, by command or reference keys.
    bool hasDividerAbove(ShortcutCommand command) const;
    bool hasDividerAbove(const QString &referenceKeys) const;
    QLabel *placeholder() const { return m_placeholder; }
    QLabel *hiddenFailure() const { return m_hiddenFailure; }
    QPushButton *hiddenFailureButton() const { return m_hiddenFailureButton; }

private:
    void refresh();

    QPointer<ShortcutStore> m_store;
    RevealAction m_reveal;
    QString m_search;
    QHash<ShortcutCommand, ShortcutSettingRow *> m_rows;
    QHash<ShortcutCommand, QWidget *> m_commandDividers;
    QHash<preferences::ShortcutGroup, QWidget *> m_sections;
    QWidget *m_standardSection;
    QList<ShortcutReferenceRow *> m_references;
    QHash<QString, QWidget *> m_referenceDividers;
    QLabel *m_placeholder;
    QLabel *m_hiddenFailure;
    QPushButton *m_hiddenFailureButton;
};

} // namespace shortcuts
