/*
 * Gives each error kind a fixed text, stored as UTF-8 bytes in the exception so that the pointer
 * from what() lives as long as the exception does.
 */
#include "app/storage/CatalogError.h"

namespace storage {

CatalogError::CatalogError(Kind kind) : m_kind(kind), m_utf8(messageFor(kind)) {}

const char *CatalogError::messageFor(Kind kind)
{
    switch (kind) {
    case Kind::unsupportedManifest:
        return "This folder\u2019s metadata is damaged or uses a newer format. It has been left unchanged.";
    case Kind::unsafeMetadataLocation:
        return "The metadata location is a symbolic link. Quillmote cannot safely save metadata there.";
    case Kind::unavailable:
        return "This folder is unavailable. Reconnect it to continue browsing.";
    case Kind::missingMetadata:
        return "Metadata is not available for this frame. Refresh the folder and try again.";
    }
    // Reached only by a value outside the four enumerators.
    return "";
}

} // namespace storage
