#pragma once

#include "app/shell/ui/Controllers.h"

namespace analytics {
class UsageAnalytics;
}

namespace shell {

// Reports the feedback window's openings and finished sends to usage analytics.
namespace FeedbackUsageBridge {

// Replaces the controller's opened and begin-send hooks: an opening records
// "feedback_opened" with its entry point; a send begins an operation whose
// completion records "feedback_send_finished" (nothing for a cancelled send).
void connect(FeedbackControl &feedback, analytics::UsageAnalytics &analytics);

} // namespace FeedbackUsageBridge
} // namespace shell
