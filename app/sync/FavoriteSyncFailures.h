/*
 * Looks inside captured exceptions, so that code which has left its catch block can still choose a
 * sentence or test for a type or a cloud error code. Each helper that takes an exception_ptr
 * rethrows it and lets the handlers sort it. The pointer must not be null, as rethrowing a null
 * one is undefined behaviour.
 */
#pragma once

#include "app/sync/FavoriteSyncAccount.h"

#include "app/storage/PersonalStateError.h"

#include "platform/cloud/CloudError.h"

#include <QString>

#include <exception>
#include <initializer_list>

namespace favoritesync {

// The sentence a failure shows in the controller's error text.
inline QString describeFailure(const std::exception_ptr &failure)
{
    // Handlers are tried in order, so the typed ones come before std::exception, which would
    // otherwise take a type derived from it.
    try {
        std::rethrow_exception(failure);
    } catch (const storage::PersonalStateError &error) {
        return error.message();
    } catch (const platform::cloud::CloudError &error) {
        return error.localizedDescription();
    } catch (const FavoriteSyncConfigurationError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

template<typename E>
bool failureIs(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Whether a cloud error, or one of the per-item errors of a partial failure
// (at any depth), has one of the codes.
inline bool cloudError(const platform::cloud::CloudError &error, std::initializer_list<platform::cloud::ErrorCode> codes)
{
    for (const platform::cloud::ErrorCode code : codes)
        if (error.code() == code)
            return true;
    // A partial failure with an item error of zoneNotFound matches a search for zoneNotFound,
    // though its own code differs.
    for (const platform::cloud::ItemError &item : error.partialErrorsByItemID)
        if (item.error && cloudError(*item.error, codes))
            return true;
    return false;
}

inline bool cloudError(const std::exception_ptr &failure, std::initializer_list<platform::cloud::ErrorCode> codes)
{
    try {
        std::rethrow_exception(failure);
    } catch (const platform::cloud::CloudError &error) {
        return cloudError(error, codes);
    } catch (...) {
        return false;
    }
}

} // namespace favoritesync
