/*
 * Checks the parts of FakeCloud that other tests lean on: calls finish after the caller has
 * carried on, failures can be injected per operation, and the account state comes from the server
 * object that a device is built on.
 */
#include "platform/cloud/FakeCloud.h"

#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::cloud;
using FakeOperation = FakeCloudServer::Operation;

QCoro::Task<void> fakeCloudMarkDone(QCoro::Task<RecordZone> call, bool &done)
{
    co_await std::move(call);
    done = true;
}

TEST(FakeCloud, CallsCompleteOnALaterTurnOfTheEventLoop)
{
    FakeCloud device(std::make_shared<FakeCloudServer>());
    bool done = false;
    // A QCoro task starts running when it is created, so the save is already under way here; done
    // staying false shows that it did not finish within the call.
    auto task = fakeCloudMarkDone(device.saveZone(ZoneID{QStringLiteral("Zone")}), done);
    EXPECT_FALSE(done);
    testsupport::waitFor(std::move(task));
    EXPECT_TRUE(done);
}

TEST(FakeCloud, InjectedFailuresHitTheNextCallsOfTheirOperationOnly)
{
    auto server = std::make_shared<FakeCloudServer>();
    FakeCloud device(server);
    const ZoneID zone{QStringLiteral("Zone")};
    server->failNext(FakeOperation::saveZone, CloudError(ErrorCode::zoneBusy, QStringLiteral("Busy.")), 2);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            testsupport::waitFor(device.saveZone(zone));
            ADD_FAILURE() << "attempt " << attempt << " succeeded";
        } catch (const CloudError &error) {
            EXPECT_EQ(error.code(), ErrorCode::zoneBusy);
        }
    }
    EXPECT_FALSE(server->zone(zone));
    EXPECT_EQ(testsupport::waitFor(device.saveZone(zone)).zoneID, zone);
    // Failed calls count too: two injected failures and the save that went through.
    EXPECT_EQ(server->callCount(FakeOperation::saveZone), 3);
    EXPECT_EQ(server->callCount(FakeOperation::fetchZone), 0);
}

TEST(FakeCloud, TheAccountStatusIsTheServersAndNoAccountHasNoUser)
{
    auto server = std::make_shared<FakeCloudServer>();
    FakeCloud device(server);
    server->setUserRecordName(QStringLiteral("_user"));
    EXPECT_EQ(testsupport::waitFor(device.userRecordName()), QStringLiteral("_user"));
    server->setAccountStatus(AccountStatus::noAccount);
    EXPECT_EQ(testsupport::waitFor(device.accountStatus()), AccountStatus::noAccount);
    // A name was set above, yet without an account asking for it throws.
    EXPECT_THROW(testsupport::waitFor(device.userRecordName()), CloudError);
}

} // namespace
