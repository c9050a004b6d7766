#pragma once

// What every platform::cloud::Database must do, as a value-parametrized
// GoogleTest suite over a small backend interface. A test program adds
// DatabaseContract.cpp to its sources (or links quillmote_platform_cloud_contract)
// and instantiates the suite once per backend:
//
//   QUILLMOTE_DATABASE_CONTRACT(FakeCloud, [] { return std::make_unique<FakeCloudBackend>(); });

#include "platform/cloud/Database.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace platform::cloud::contract {

// One account on a fresh server, made for each test case.
class DatabaseBackend
{
public:
    virtual ~DatabaseBackend() = default;

    // A device of the account: a database of its own (with its own local
    // state, if the backend keeps any) on the same server and user.
    virtual std::shared_ptr<Database> openDevice() = 0;
    // Changes made on the server by something other than a device.
    virtual void deleteRecordBehindTheBack(const RecordID &recordID) = 0;
    virtual void deleteZoneBehindTheBack(const ZoneID &zoneID) = 0;
    // Every change token issued so far becomes unknown (changeTokenExpired).
    virtual void forgetChangeHistory() = 0;
};

using DatabaseBackendFactory = std::function<std::unique_ptr<DatabaseBackend>()>;

struct DatabaseBackendParam
{
    std::string name;
    DatabaseBackendFactory factory;

    friend void PrintTo(const DatabaseBackendParam &param, std::ostream *out) { *out << param.name; }
};

class DatabaseContract : public ::testing::TestWithParam<DatabaseBackendParam>
{
public:
    DatabaseBackend &backend() { return *m_backend; }

protected:
    void SetUp() override;
    void TearDown() override;

    // A zone name of this test case's own.
    ZoneID testZone(const char *suffix = "") const;

private:
    std::unique_ptr<DatabaseBackend> m_backend;
};

} // namespace platform::cloud::contract

// Used at namespace scope, outside any namespace of the caller's own.
#define QUILLMOTE_DATABASE_CONTRACT(Name, factory)                                                                    \
    namespace platform::cloud::contract {                                                                             \
    INSTANTIATE_TEST_SUITE_P(Name, DatabaseContract, ::testing::Values(DatabaseBackendParam{#Name, factory}),          \
                             [](const auto &info) { return info.param.name; });                                       \
    }                                                                                                                  \
    static_assert(true)
