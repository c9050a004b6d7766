/*
 * Turns typing, keys and clicks in a settings search into a highlighted result, a current page and
 * a reveal request. A new query replaces the result list, then moves the highlight to the first
 * result and drops the request. An activation runs the preparation hook, sets the highlight,
 * switches the page and publishes a request with a fresh id last. The highlight, the page and the
 * request each change through a setter that compares first, so listeners get no signal for a
 * repeated value.
 */
#include "app/settings/SettingsSearchNavigation.h"

#include "bridge/BridgeConfiguration.h"
#include "platform/Bundle.h"

#include <algorithm>

namespace settings {

bool bundledPrivacyLinkAvailable()
{
    const auto &bundle = platform::Bundle::main();
    return bundle && privacyLinkAvailable(*bundle);
}

bool privacyLinkAvailable(const platform::Bundle &bundle)
{
    try {
        const auto configuration = bridge::BridgeConfiguration::load(bundle);
        return configuration.publicURL(configuration.privacyURL).has_value();
    } catch (...) {
        return false;
    }
}

SettingsSearchNavigation::SettingsSearchNavigation(SettingsSearchInputs inputs, QObject *parent)
    : SettingsSearchNavigation(std::move(inputs), preferences::SettingsDestination::general, parent)
{
}

SettingsSearchNavigation::SettingsSearchNavigation(SettingsSearchInputs inputs,
                                                   preferences::SettingsDestination page, QObject *parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_page(page)
{
}

SettingsSearchNavigation::~SettingsSearchNavigation() = default;

void SettingsSearchNavigation::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    m_normalizedQueryIsEmpty = SettingsSearch::normalized(query).isEmpty();
    m_results = m_index.orderedResults(query);
    // The text, its normalized emptiness and the results are all stored before the first signal,
    // so a slot on queryChanged already reads a matching set.
    Q_EMIT queryChanged(m_query);
    Q_EMIT resultsChanged();
    setSelectedID(m_results.isEmpty() ? std::nullopt : std::optional(m_results.first().id));
    setRequest(std::nullopt);
}

void SettingsSearchNavigation::setPage(preferences::SettingsDestination page)
{
    if (page == m_page)
        return;
    m_page = page;
    Q_EMIT pageChanged(m_page);
    if (m_normalizedQueryIsEmpty)
        setRequest(std::nullopt);
}

void SettingsSearchNavigation::moveSelection(int delta)
{
    if (m_results.isEmpty() || delta == 0)
        return;
    const auto selected = std::find_if(m_results.cbegin(), m_results.cend(),
                                       [&](const SettingsSearchEntry &entry) { return entry.id == m_selectedID; });
    // Without a highlight the start lies just outside the list: with 3 results, down goes from -1
    // to 0 and up from 3 to 2. The clamp below keeps a step past either end on the last row
    // reached.
    const qsizetype current =
        selected != m_results.cend() ? selected - m_results.cbegin() : (delta > 0 ? -1 : m_results.size());
    const qsizetype next = std::clamp<qsizetype>(current + delta, 0, m_results.size() - 1);
    setSelectedID(m_results[next].id);
}

void SettingsSearchNavigation::activateSelected()
{
    if (m_results.isEmpty())
        return;
    const auto selected = std::find_if(m_results.cbegin(), m_results.cend(),
                                       [&](const SettingsSearchEntry &entry) { return entry.id == m_selectedID; });
    // A copy: the activation may change the results.
    activate(selected != m_results.cend() ? *selected : m_results.first());
}

void SettingsSearchNavigation::activate(const SettingsSearchEntry &chosen)
{
    // The argument may refer into the list from orderedResults(), which the hook or a slot can
    // replace through setQuery().
    const SettingsSearchEntry entry = chosen;
    if (m_inputs.prepareNavigation)
        m_inputs.prepareNavigation();
    setSelectedID(entry.id);
    // Must come before setRequest(): with an empty normalized query a page change clears the
    // request, which would wipe the new one.
    setPage(entry.page);
    SettingsSearchRequest request{QUuid::createUuid(), entry.id, entry.title, std::nullopt};
    // Both false and "nothing" enter here. Without a targetID the entry's own id stays the target,
    // and its guidance is passed on even if absent.
    if (available(entry.id) != true) {
        request.targetID = entry.targetID.value_or(entry.id);
        request.guidance = entry.guidance;
    }
    setRequest(request);
}

void SettingsSearchNavigation::clear()
{
    setQuery(QString());
    // An already empty query makes setQuery() return early, so the highlight and the request are
    // dropped here too.
    setSelectedID(std::nullopt);
    setRequest(std::nullopt);
}

bool SettingsSearchNavigation::handleKey(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        activateSelected();
        return true;
    case Qt::Key_Down:
    case Qt::Key_Up:
        moveSelection(key == Qt::Key_Down ? 1 : -1);
        // A search without results still takes the arrow keys, though nothing moves.
        return !m_normalizedQueryIsEmpty;
    case Qt::Key_Escape:
        // Tests the raw text, so a query that normalizes to nothing can still be cleared with
        // Escape.
        if (m_query.isEmpty())
            return false;
        clear();
        return true;
    default:
        return false;
    }
}

void SettingsSearchNavigation::setSelectedID(const std::optional<QString> &id)
{
    if (id == m_selectedID)
        return;
    m_selectedID = id;
    Q_EMIT selectedIDChanged(m_selectedID);
}

void SettingsSearchNavigation::setRequest(const std::optional<SettingsSearchRequest> &request)
{
    if (request == m_request)
        return;
    m_request = request;
    Q_EMIT requestChanged(m_request);
}

std::optional<bool> SettingsSearchNavigation::available(const QString &id) const
{
    if (id == u"general.privacy")
        return m_inputs.privacyLinkAvailable && m_inputs.privacyLinkAvailable();
    if (id == u"capture.jpg-quality")
        return m_inputs.captureImageFormat && m_inputs.captureImageFormat() == model::CaptureImageFormat::jpg;
    if (id == u"sync.now" || id == u"sync.recovery") {
        const auto sync = m_inputs.syncState ? m_inputs.syncState() : std::nullopt;
        if (!sync)
            return false;
        // The two rows exclude each other: a needed recovery hides "sync.now" even while sync is
        // enabled.
        return id == u"sync.now" ? sync->enabled && !sync->needsZoneRecovery : sync->needsZoneRecovery;
    }
    return std::nullopt;
}

} // namespace settings
