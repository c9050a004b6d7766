#pragma once

#include "app/model/CaptureSettings.h"
#include "app/settings/SettingsSearch.h"
#include "app/settings/SettingsSearchRequest.h"

#include <QObject>

#include <functional>
#include <optional>

namespace platform {
class Bundle;
}

namespace settings {

// What the search reads of the favorites sync controller.
struct SettingsSyncState
{
    bool enabled = false;
    bool needsZoneRecovery = false;

    bool operator==(const SettingsSyncState &) const = default;
};

// Whether the bundle's "BridgeConfiguration.json" is there, decodes, and
// gives a public link for its privacyURL. Any failure gives false.
bool privacyLinkAvailable(const platform::Bundle &bundle);
// The same for the running executable's bundle; false without one.
bool bundledPrivacyLinkAvailable();

// What an activation reads to decide whether the chosen setting is on its
// page. Each is asked anew on every activation.
struct SettingsSearchInputs
{
    // Called first on every activation (the window ends a shortcut recording).
    std::function<void()> prepareNavigation;
    // Whether the bundle's bridge configuration gives a privacy policy link.
    std::function<bool()> privacyLinkAvailable = bundledPrivacyLinkAvailable;
    std::function<model::CaptureImageFormat()> captureImageFormat = [] { return model::CaptureImageFormat::png; };
    // Nothing while the window has no sync controller.
    std::function<std::optional<SettingsSyncState>()> syncState;
};

// The settings sidebar's search without its widgets: the query, the
// highlighted result, the page and the reveal request. The sidebar view shows
// the page list while normalizedQueryIsEmpty(), else orderedResults().
class SettingsSearchNavigation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(std::optional<QString> selectedID READ selectedID NOTIFY selectedIDChanged)
    Q_PROPERTY(preferences::SettingsDestination page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(std::optional<settings::SettingsSearchRequest> request READ request NOTIFY requestChanged)

public:
    explicit SettingsSearchNavigation(SettingsSearchInputs inputs, QObject *parent = nullptr);
    SettingsSearchNavigation(SettingsSearchInputs inputs, preferences::SettingsDestination page,
                             QObject *parent = nullptr);
    ~SettingsSearchNavigation() override;

    const QString &query() const { return m_query; }
    // A new text selects the first result and clears the request.
    void setQuery(const QString &query);
    bool normalizedQueryIsEmpty() const { return m_normalizedQueryIsEmpty; }
    // The ranked results of the query grouped by page: the order of the list.
    const QList<SettingsSearchEntry> &orderedResults() const { return m_results; }

    const std::optional<QString> &selectedID() const { return m_selectedID; }

    preferences::SettingsDestination page() const { return m_page; }
    // With no search shown, a page change clears the request.
    void setPage(preferences::SettingsDestination page);

    const std::optional<SettingsSearchRequest> &request() const { return m_request; }

    // Moves the highlight by one result (+1 down, -1 up), stopping at either
    // end; without a highlight, down picks the first result and up the last.
    void moveSelection(int delta);
    // Activates the highlighted result, or the first; nothing without results.
    void activateSelected();
    // Opens the entry's page and asks it to reveal the entry's row, or the
    // neighbouring row with a guidance sentence while the setting is unavailable.
    void activate(const SettingsSearchEntry &entry);
    // Empties the query and drops the highlight and the request.
    void clear();

    // A key pressed in the search field (Qt::Key); true when the field takes
    // it, false when it goes on to the window.
    bool handleKey(int key);

Q_SIGNALS:
    void queryChanged(const QString &query);
    void resultsChanged();
    void selectedIDChanged(const std::optional<QString> &selectedID);
    void pageChanged(preferences::SettingsDestination page);
    void requestChanged(const std::optional<settings::SettingsSearchRequest> &request);

private:
    void setSelectedID(const std::optional<QString> &id);
    void setRequest(const std::optional<SettingsSearchRequest> &request);
    // Whether the entry's own row is on its page now; nothing when the
    // entry's own fields decide.
    std::optional<bool> available(const QString &id) const;

    SettingsSearchInputs m_inputs;
    SettingsSearchIndex m_index;
    QString m_query;
    bool m_normalizedQueryIsEmpty = true;
    QList<SettingsSearchEntry> m_results;
    std::optional<QString> m_selectedID;
    preferences::SettingsDestination m_page;
    std::optional<SettingsSearchRequest> m_request;
};

} // namespace settings
