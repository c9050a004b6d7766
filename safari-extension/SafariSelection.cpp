/*
 * Filters and ranks the videos that discovery found, and tracks how far a capture has come. choose
 * collects the qualifying videos into one list, sorts it and returns the front; advance moves
 * through a fixed table of stages; version checks a JSON value on its own, without the other two.
 */
#include "safari-extension/SafariSelection.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace safariextension {

std::optional<SafariSelection> SafariSelection::choose(const std::vector<SafariScriptReply> &replies,
                                                       const std::optional<std::string> &heldDocument)
{
    std::vector<SafariSelection> candidates;
    for (const SafariScriptReply &reply : replies) {
        if (!reply.discovery)
            continue;
        for (const SafariVideo &video : reply.discovery->videos) {
            if (heldDocument && (reply.document != *heldDocument || !video.held))
                continue;
            // A NaN differs from every number yet is never greater, which would break the strict
            // weak ordering that stable_sort requires.
            if (!std::isfinite(video.area))
                continue;
            candidates.push_back({reply.document, video});
        }
    }
    const auto ready = [](const SafariVideo &video) { return video.geometry && video.geometry->ready; };
    // std::string compares bytes; for UTF-8 that is the order of the scalar values.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const SafariSelection &a, const SafariSelection &b) {
        // The first difference decides: priority 2 without ready geometry still beats priority 1
        // with it, whatever the areas.
        if (a.video.priority != b.video.priority)
            return a.video.priority > b.video.priority;
        if (ready(a.video) != ready(b.video))
            return ready(a.video);
        if (a.video.area != b.video.area)
            return a.video.area > b.video.area;
        if (a.document != b.document)
            return a.document < b.document;
        return a.video.order < b.video.order;
    });
    if (candidates.empty())
        return std::nullopt;
    return candidates.front();
}

bool SafariCaptureDiagnostics::advance(const std::string &next)
{
    static const std::map<std::string, std::set<std::string>> moves = {
        {"preflight", {"discovery"}},
        {"discovery", {"extraction", "screenshot"}},
        {"extraction", {"transfer"}},
        {"screenshot", {"transfer"}},
    };
    // "transfer" has no entry, so nothing follows it.
    const auto allowed = moves.find(stage);
    if (allowed == moves.end() || !allowed->second.contains(next))
        return false;
    // The stage moves even with reporting off, so false does not by itself mean that the move was
    // refused.
    stage = next;
    return reportingEnabled;
}

std::optional<std::string> SafariCaptureDiagnostics::version(const std::optional<nlohmann::json> &value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    const std::string &text = value->get_ref<const std::string &>();
    int groups = 1;
    int digits = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            if (++digits > 5)
                return std::nullopt;
        } else if (c == '.' && digits > 0 && groups < 4) {
            // "1.2.3.4.5" fails at its fourth dot, with groups already 4, and "1..2" at its
            // second, with digits back at 0.
            ++groups;
            digits = 0;
        } else {
            return std::nullopt;
        }
    }
    // Refuses the empty text and a trailing dot, as in "18.".
    if (digits == 0)
        return std::nullopt;
    return text;
}

} // namespace safariextension
