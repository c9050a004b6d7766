#include "app/images/SharedImageServices.h"

#include "app/images/FaviconStore.h"
#include "app/images/ImagePipeline.h"

namespace images {

void shutDownSharedServices()
{
    ImagePipeline::shutDownShared();
    FaviconStore::shutDownShared();
}

} // namespace images
