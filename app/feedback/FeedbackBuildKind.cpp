// Kept apart, outside the unity batches: the one place where the kind of
// build shows, so that a development variant of the application can link a
// copy of this file compiled for a development build.
#include "app/feedback/FeedbackConfiguration.h"

namespace feedback {

FeedbackConfiguration::Build FeedbackConfiguration::thisBuild()
{
#if defined(QUILLMOTE_BUILD_KIND_RELEASE)
    return Build::release;
#elif defined(QUILLMOTE_BUILD_KIND_TESTING)
    return Build::testing;
#else
    return Build::development;
#endif
}

} // namespace feedback
