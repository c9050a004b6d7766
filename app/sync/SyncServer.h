#pragma once

#include "platform/cloud/WebDavDatabase.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace favoritesync {

// The sync account's way to its server: checks a server at sign-in and makes
// the database of a signed-in account. The product's is WebDAV; tests give
// their own.
class SyncServerConnector
{
public:
    virtual ~SyncServerConnector() = default;

    // Throws platform::cloud::CloudError when the server cannot be used:
    // notAuthenticated for refused credentials, a network code when it cannot
    // be reached, any other (permissionFailure for a folder this account may
    // not write to) with the sentence that tells why the server was refused.
    virtual QCoro::Task<void> probe(platform::cloud::WebDavOptions options) = 0;
    virtual std::shared_ptr<platform::cloud::Database> makeDatabase(platform::cloud::WebDavOptions options) = 0;
};

// platform::cloud::WebDavDatabase.
std::shared_ptr<SyncServerConnector> webDavSyncServerConnector();

} // namespace favoritesync
