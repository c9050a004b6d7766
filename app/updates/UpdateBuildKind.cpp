// Kept apart, outside the unity batches: the one place where the kind of
// build shows.
#include "app/updates/ReleaseHistoryStore.h"

namespace updates {

UpdateBuildKind thisUpdateBuildKind()
{
#if defined(QUILLMOTE_BUILD_KIND_RELEASE)
    return UpdateBuildKind::release;
#elif defined(QUILLMOTE_BUILD_KIND_TESTING)
    return UpdateBuildKind::testing;
#else
    return UpdateBuildKind::development;
#endif
}

} // namespace updates
