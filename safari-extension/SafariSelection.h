#pragma once

// Which video of a page a capture takes, and how far a capture has come.

#include "safari-extension/SafariRecords.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace safariextension {

// The chosen video and the document (frame) that holds it.
struct SafariSelection
{
    std::string document;
    SafariVideo video;

    // The one video to capture among the discovery replies (in the order
    // discovery returned them): highest priority, then ready geometry, then
    // largest area, then the document id in text order, then the smaller
    // scan order; ties keep the list order. With a held document only that
    // document's held videos count. Absent when none qualifies; a video whose
    // area is not finite never does.
    static std::optional<SafariSelection> choose(const std::vector<SafariScriptReply> &replies,
                                                 const std::optional<std::string> &heldDocument = std::nullopt);
};

// The progress of one capture, reported to the application as it moves:
// "preflight" → "discovery" → "extraction" or "screenshot" → "transfer".
struct SafariCaptureDiagnostics
{
    bool reportingEnabled = false;
    std::string stage = "preflight";
    std::optional<int> browserMajor = std::nullopt;

    // Moves to `next` when the order allows it (never back, never twice,
    // never skipping); true when it moved and reporting is enabled.
    bool advance(const std::string &next);

    // The value when it is a version text of one to four dot-separated groups
    // of one to five ASCII digits and nothing else; otherwise absent.
    static std::optional<std::string> version(const std::optional<nlohmann::json> &value);
};

} // namespace safariextension
