/*
 * Checks that what() of the configuration error returns the exact sentence for an environment that
 * is not configured.
 */
#include "app/sync/FavoriteSyncAccount.h"

#include <gtest/gtest.h>

namespace {

TEST(FavoriteSyncConfigurationError, DescriptionIsTheMessage)
{
    const favoritesync::FavoriteSyncConfigurationError error(
        favoritesync::FavoriteSyncConfigurationError::environmentNotConfigured());
    EXPECT_STREQ(error.what(), "The iCloud environment is not configured for this build.");
}

} // namespace
