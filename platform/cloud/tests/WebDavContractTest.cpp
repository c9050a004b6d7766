/*
 * Runs the shared database contract against WebDavDatabase on a real Apache. The macro at the end
 * receives startApacheBackend, which builds a backend owning the server, a temporary folder and
 * the list of device folders handed out. Devices opened from one backend use the same server and
 * account and differ only in their state folder, while the methods working behind a device's back
 * go straight to the files on disk.
 */
#include "platform/cloud/WebDavDatabase.h"
#include "platform/cloud/tests/ApacheWebDav.h"
#include "platform/cloud/tests/DatabaseContract.h"
#include "tests/support/TemporaryDirectory.h"

#include <QDir>
#include <QFile>
#include <QUrl>

namespace {

// Apache on a fresh folder; each device keeps its listings in a folder of its own.
class ApacheBackend final : public platform::cloud::contract::DatabaseBackend
{
public:
    const QString &startError() const { return m_apache.startError(); }

    std::shared_ptr<platform::cloud::Database> openDevice() override
    {
        platform::cloud::WebDavOptions options;
        options.baseURL = m_apache.baseURL();
        options.user = cloudtests::ApacheWebDav::user;
        options.password = cloudtests::ApacheWebDav::password;
        // The number of folders so far names the next one: device-0, then device-1. Appending it
        // below keeps the names distinct and lets forgetChangeHistory find it.
        options.stateDirectory = m_state.filePath(QStringLiteral("device-%1").arg(m_deviceFolders.size()));
        options.timeout = std::chrono::seconds(20);
        m_deviceFolders.append(options.stateDirectory);
        return std::make_shared<platform::cloud::WebDavDatabase>(options);
    }

    void deleteRecordBehindTheBack(const platform::cloud::RecordID &recordID) override
    {
        QFile::remove(zoneFolder(recordID.zoneID) + QLatin1Char('/') + recordID.recordName + QStringLiteral(".json"));
    }

    void deleteZoneBehindTheBack(const platform::cloud::ZoneID &zoneID) override
    {
        QDir(zoneFolder(zoneID)).removeRecursively();
    }

    void forgetChangeHistory() override
    {
        // The list itself is kept, so a device opened later still gets a new number.
        for (const QString &folder : m_deviceFolders)
            QDir(folder).removeRecursively();
    }

private:
    QString zoneFolder(const platform::cloud::ZoneID &zoneID) const
    {
        return m_apache.documentRoot() + QStringLiteral("/Quillmote/zones/") + zoneID.zoneName;
    }

    cloudtests::ApacheWebDav m_apache;
    testsupport::TemporaryDirectory m_state;
    QStringList m_deviceFolders;
};

std::unique_ptr<platform::cloud::contract::DatabaseBackend> startApacheBackend()
{
    auto backend = std::make_unique<ApacheBackend>();
    if (!backend->startError().isEmpty()) {
        ADD_FAILURE() << backend->startError().toStdString();
        return nullptr;
    }
    return backend;
}

} // namespace

QUILLMOTE_DATABASE_CONTRACT(Apache, startApacheBackend);
