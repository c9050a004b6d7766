#include "app/feedback/ui/FeedbackMediaThumbnail.h"

#include "app/feedback/FeedbackDraft.h"

namespace feedback::ui {

std::optional<QImage> FeedbackMediaThumbnail::image(const FeedbackAttachment &, std::stop_token)
{
    return std::nullopt;
}

} // namespace feedback::ui
