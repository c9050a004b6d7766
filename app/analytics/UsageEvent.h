#pragma once

#include "app/analytics/UsageCaptureDiagnostics.h"
#include "app/analytics/UsageValue.h"
#include "app/analytics/UsageValues.h"

#include <QUuid>

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace analytics {

// One usage event of the closed vocabulary, with its typed payload.
namespace usage {

struct SessionStarted { UsageEntry entry; UsageSetupState setup; };
struct SetupViewed { QUuid flow; UsageSetupMode mode; UsageSetupStep step; };
struct SetupStepCompleted { QUuid flow; UsageSetupMode mode; UsageSetupStep step; std::optional<UsageBrowser> browser; };
struct SetupCompleted { std::optional<QUuid> flow; UsageSetupCompletion completion; };
struct CaptureRequested { UsageCaptureTrigger trigger; UsageRouting routing; };
struct CaptureFinished
{
    UsageCaptureTrigger trigger;
    UsageRouting routing;
    UsageBrowser browser;
    UsageCaptureOutcome outcome;
    UsageCaptureMethod method;
    UsageFallback fallback;
    UsageReason reason;
    UsageDuration duration;
    UsageCaptureDiagnostics diagnostics;
};
struct ScreenshotFallback { UsageFallbackAction action; UsageSurface surface; UsageReason reason; };
struct PreviewOpened { UsagePreviewEntry entry; };
struct FavoriteChanged { bool value; std::int64_t count; };
struct FolderConnection { UsageFolderAction action; UsageFolderOutcome outcome; UsageReason reason; };
struct FramesMoved
{
    UsageMoveOutcome outcome;
    std::optional<std::int64_t> succeeded;
    std::optional<std::int64_t> failed;
    UsageReason reason;
};
struct SearchUsed { std::int64_t count; };
struct FilterChanged { UsageFilter filter; UsageFilterSelection selection; };
struct FrameReuse { UsageReuseAction action; UsageReuseStage stage; std::int64_t count; UsageReason reason; };
struct FeedbackOpened { UsageFeedbackEntry entry; };
struct FeedbackSendFinished { UsageResult outcome; UsageReason reason; UsageDuration duration; };

} // namespace usage

class UsageEvent
{
public:
    using Payload = std::variant<usage::SessionStarted, usage::SetupViewed, usage::SetupStepCompleted,
                                 usage::SetupCompleted, usage::CaptureRequested, usage::CaptureFinished,
                                 usage::ScreenshotFallback, usage::PreviewOpened, usage::FavoriteChanged,
                                 usage::FolderConnection, usage::FramesMoved, usage::SearchUsed,
                                 usage::FilterChanged, usage::FrameReuse, usage::FeedbackOpened,
                                 usage::FeedbackSendFinished>;

    template<typename P>
        requires std::is_constructible_v<Payload, P>
    UsageEvent(P payload) : m_payload(std::move(payload))
    {
    }

    const Payload &payload() const { return m_payload; }
    template<typename P>
    const P *as() const { return std::get_if<P>(&m_payload); }

    // The snake-case name the event is sent under.
    std::string_view name() const;
    // Whether the event belongs to one user operation and carries its id.
    bool isOperationBound() const;
    // The property dictionary, or nothing when the event is inconsistent or is
    // operation-bound and no operation id is given.
    std::optional<UsageProperties> properties(const std::optional<QUuid> &operation) const;

private:
    Payload m_payload;
};

// The sixteen event names in declaration order.
extern const std::array<std::string_view, 16> usageEventNames;

} // namespace analytics
