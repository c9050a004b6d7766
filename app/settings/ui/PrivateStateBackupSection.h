#pragma once

// The "Private library backup" section: export and import of the
// personal-state database as a file, and the reveal of its folder. The work
// is the personal-state store's; the section runs the panels and the
// confirmation around it and shows the outcome of the last export or import.

#include "app/settings/ui/SettingsContext.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace settings::ui {

class SettingsPage;
class SettingsSection;

namespace PrivateStateBackupText {
inline const QString title = QStringLiteral("Private library backup");
inline const QString footer = QStringLiteral(
    "Private-state backups contain favorites and account synchronization state. They are separate from image sharing. "
    "Import applies favorite values as new explicit edits; it does not restore another account’s sync queue.");
inline const QString proposedName = QStringLiteral("Quillmote-private-state.sqlite");
inline const QString openMessage = QStringLiteral("Choose a Quillmote private-state SQLite backup.");
inline const QString importQuestion = QStringLiteral("Import these favorite values?");
inline const QString importExplanation =
    QStringLiteral("Imported favorites become explicit edits in the current library account. Images are unchanged.");
inline const QString importVerb = QStringLiteral("Import Favorites");
inline const QString exported = QStringLiteral("Private state exported.");
inline const QString imported = QStringLiteral("Favorites imported into the current library account.");
} // namespace PrivateStateBackupText

class PrivateStateBackupRow : public QWidget
{
    Q_OBJECT

public:
    explicit PrivateStateBackupRow(SettingsContext &context, QWidget *parent = nullptr);

    // The section, added to `page`.
    static SettingsSection *addTo(SettingsPage &page, SettingsContext &context);

    void exportState();
    void importState();
    void revealStateFolder();

    QPushButton *exportButton() const { return m_export; }
    QPushButton *importButton() const { return m_import; }
    QPushButton *revealButton() const { return m_reveal; }
    // The outcome of the last export or import; hidden until there is one.
    QLabel *message() const { return m_message; }

Q_SIGNALS:
    // An export or import ended and its outcome is shown.
    void finished();

private:
    storage::PersonalStateStore *store() const;
    void setMessage(const QString &text);

    std::function<storage::PersonalStateStore *()> m_personalState;
    QPointer<library::LibrarySession> m_session;
    std::function<void(const QString &)> m_revealFolder;
    QPushButton *m_export;
    QPushButton *m_import;
    QPushButton *m_reveal;
    QLabel *m_message;
};

} // namespace settings::ui
