/*
 * Runs the database contract suite against FakeCloud. Devices opened from one backend share its
 * server, and changes made behind a device's back go straight to that server.
 */
#include "platform/cloud/FakeCloud.h"
#include "platform/cloud/tests/DatabaseContract.h"

namespace {

class FakeCloudBackend final : public platform::cloud::contract::DatabaseBackend
{
public:
    std::shared_ptr<platform::cloud::Database> openDevice() override
    {
        return std::make_shared<platform::cloud::FakeCloud>(m_server);
    }
    void deleteRecordBehindTheBack(const platform::cloud::RecordID &recordID) override
    {
        m_server->deleteRecord(recordID);
    }
    void deleteZoneBehindTheBack(const platform::cloud::ZoneID &zoneID) override { m_server->deleteZone(zoneID); }
    void forgetChangeHistory() override { m_server->forgetSnapshots(); }

private:
    // Made together with the backend, so a test case starts on a server of its own.
    std::shared_ptr<platform::cloud::FakeCloudServer> m_server = std::make_shared<platform::cloud::FakeCloudServer>();
};

} // namespace

QUILLMOTE_DATABASE_CONTRACT(FakeCloud, [] { return std::make_unique<FakeCloudBackend>(); });
