#pragma once

#include "platform/cloud/Database.h"

#include <QUrl>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace platform::cloud {

struct WebDavOptions
{
    // The collection under which "Quillmote/" lives; https, or http to loopback.
    QUrl baseURL;
    QString user;
    QString password;
    // Where this device keeps its zone listings (the snapshots that change
    // tokens name).
    QString stateDirectory;
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    // The largest record file and zone listing read or written; bigger ones
    // fail with limitExceeded. Tests lower them.
    qint64 maximumRecordSize = 64 * 1024;
    qint64 maximumListingSize = 64 * 1024 * 1024;
};

// The private database on a WebDAV server: "Quillmote/account.json" names the
// user, each zone is a collection with its "zone.json", each record a JSON
// file saved with If-Match / If-None-Match.
//
// - Record and zone names are file names as they are: a name with a slash,
//   backslash or control character, a leading dot, more than 200 bytes, or
//   the record name "zone", fails with invalidArguments.
// - A change tag is the record's revision (a UUID new at each save) and the
//   ETag it was saved under, in its strong form (Apache calls it weak for a
//   second after a write and refuses it in If-Match until then). A save
//   returns once the record is read back with our revision; a failed
//   precondition while the server still holds the expected revision is
//   retried once that second has passed, or after a second and then longer;
//   a save still undecided after some rounds fails with zoneBusy.
// - A change token names a listing snapshot in stateDirectory (the zone's
//   record names and ETags as last listed, and the changes against the listing
//   before) and an offset in its changes; the four newest snapshots of a zone
//   are kept. An unknown snapshot is changeTokenExpired.
// - Transport failures and timeouts throw networkFailure, except in
//   accountStatus(), which gives temporarilyUnavailable for them; 401 is
//   notAuthenticated, 403 permissionFailure naming the refused folder; 5xx
//   serviceUnavailable; 429 requestRateLimited; bigger files or listings
//   than the caps limitExceeded; a listing nested deeper than a multistatus
//   goes is refused like one that is no multistatus.
// - A listed record that is gone when its page is read (a 404 or 410) is a
//   deletion of the page; one that cannot be read (a file that is no record,
//   too large, refused on its own) is the page's error for that record.
//   Neither comes again until its file changes or comes back.
//   Failures of the server as a whole (transport, 401, 403, 429, 5xx) fail
//   the page.
class WebDavDatabase final : public Database
{
public:
    explicit WebDavDatabase(WebDavOptions options);
    ~WebDavDatabase() override;

    // Checks that the server does what sync relies on: it answers PROPFIND
    // and refuses a stale If-Match and a repeated If-None-Match: *. Throws
    // CloudError whose description is the sentence that tells why not.
    QCoro::Task<void> probe();

    QCoro::Task<AccountStatus> accountStatus() override;
    QCoro::Task<QString> userRecordName() override;
    QCoro::Task<RecordZone> fetchZone(ZoneID zoneID) override;
    QCoro::Task<RecordZone> saveZone(ZoneID zoneID) override;
    QCoro::Task<void> deleteZone(ZoneID zoneID) override;
    QCoro::Task<QList<RecordSaveResult>> saveRecords(QList<CloudRecord> records) override;
    QCoro::Task<ZoneChangesPage> recordZoneChanges(ZoneID zoneID, std::optional<QByteArray> since,
                                                   int resultsLimit) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform::cloud
