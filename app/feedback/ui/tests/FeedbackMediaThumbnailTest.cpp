#include "app/feedback/ui/FeedbackMediaThumbnail.h"

#include "app/feedback/FeedbackDraft.h"

#include <gtest/gtest.h>

namespace {

TEST(FeedbackMediaThumbnailTest, UndecodableBytesGiveNothing)
{
    feedback::FeedbackAttachment attachment;
    attachment.mimeType = QStringLiteral("image/png");
    attachment.data = QByteArrayLiteral("not an image");
    EXPECT_FALSE(feedback::ui::FeedbackMediaThumbnail::image(attachment));
}

} // namespace
