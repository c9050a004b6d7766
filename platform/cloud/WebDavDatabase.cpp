#include "platform/cloud/WebDavDatabase.h"

#include "platform/Json.h"
#include "platform/Uuid.h"
#include "platform/cloud/ChangeToken.h"
#include "platform/cloud/webdav/DavClient.h"
#include "platform/cloud/webdav/ListingSnapshots.h"
#include "platform/cloud/webdav/Multistatus.h"
#include "platform/cloud/webdav/RecordCoding.h"

#include <QUuid>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <vector>

namespace platform::cloud {
namespace {

using webdav::DavHeaders;
using webdav::DavReply;

const QString davRootPath = QStringLiteral("Quillmote/");
const QString davZonesPath = QStringLiteral("Quillmote/zones/");
const QString davAccountPath = QStringLiteral("Quillmote/account.json");
// account.json and zone.json are a few dozen bytes.
constexpr qint64 davSmallFileSize = 4096;
constexpr int davMaximumPageSize = 200;
// Saves that wait for the server (a weak ETag, a precondition that failed
// while our revision is in place) try again this many rounds at most.
constexpr int davSaveRounds = 6;

const QByteArray davPropfindBody = QByteArrayLiteral(
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getetag/><D:resourcetype/></D:prop></D:propfind>");

QString davZonePath(const ZoneID &zoneID)
{
    return davZonesPath + webdav::pathSegment(zoneID.zoneName) + QLatin1Char('/');
}

QString davZoneFilePath(const ZoneID &zoneID)
{
    return davZonePath(zoneID) + QStringLiteral("zone.json");
}

QString davRecordPath(const RecordID &recordID)
{
    return davZonePath(recordID.zoneID) + webdav::pathSegment(recordID.recordName) + QStringLiteral(".json");
}

bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

DavHeaders propfindHeaders(const char *depth)
{
    return {{QByteArrayLiteral("Depth"), QByteArray(depth)},
            {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/xml; charset=utf-8")}};
}

DavHeaders putHeaders(const QByteArray &condition, const QByteArray &value)
{
    return {{condition, value}, {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
}

CloudError zoneMissingError()
{
    return CloudError(ErrorCode::zoneNotFound, QStringLiteral("The sync zone does not exist on the server."));
}

CloudError unsafeNameError()
{
    return CloudError(ErrorCode::invalidArguments,
                      QStringLiteral("A record or zone name cannot be used as a file name on the sync server."));
}

CloudError damagedFileError()
{
    return CloudError(ErrorCode::serverRejectedRequest, QStringLiteral("A file on the sync server is damaged."));
}

CloudError refusedServerError(const QString &why)
{
    return CloudError(ErrorCode::serverRejectedRequest, why);
}

// The string member of a small JSON object, or nothing.
std::optional<QString> davSmallFileMember(const QByteArray &bytes, const char *key)
{
    try {
        const json::Json object = json::parseObject(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        auto value = json::required<QString>(object, key);
        if (value.isEmpty())
            return std::nullopt;
        return value;
    } catch (const json::DecodingError &) {
        return std::nullopt;
    }
}

QByteArray davSmallFile(const char *key, const QString &value)
{
    return QByteArray::fromStdString(json::encode(json::OrderedJson{{key, value.toStdString()}}));
}

// One record of a save as it goes through its requests.
struct DavSaveItem
{
    enum class Step { put, resolve, verify, done };

    CloudRecord record;
    QString revision;
    QByteArray body;
    std::optional<QString> expectedRevision;
    QByteArray ifMatch;
    Step step = Step::put;
    std::optional<std::variant<CloudRecord, CloudError>> result;

    void finish(std::variant<CloudRecord, CloudError> outcome)
    {
        result = std::move(outcome);
        step = Step::done;
    }
};

// The tag a change tag keeps. Apache calls a file's ETag weak ("W/" and the
// tag) while the file is less than a second old, and refuses it in If-Match
// until then: nobody can overwrite the file within that second, and a later
// write gives it another time stamp and so another tag. Once the revision in
// the body is known, the weak tag's strong form names that revision's file.
QByteArray davSettledETag(const QByteArray &etag)
{
    return webdav::isWeakETag(etag) ? etag.mid(2) : etag;
}

CloudError davConflict(CloudRecord serverRecord)
{
    CloudError error(ErrorCode::serverRecordChanged,
                     QStringLiteral("The record was changed on the sync server since it was last read."));
    error.serverRecord = std::move(serverRecord);
    return error;
}

CloudError davUnknownItem()
{
    return CloudError(ErrorCode::unknownItem, QStringLiteral("The record does not exist on the sync server."));
}

constexpr int davConcurrentRequests = 6;

template<typename T>
struct DavOutcome
{
    std::optional<T> value;
    std::exception_ptr error;
};

template<typename T>
QCoro::Task<DavOutcome<T>> davCapture(QCoro::Task<T> task)
{
    DavOutcome<T> outcome;
    try {
        outcome.value.emplace(co_await std::move(task));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// The shared state of davConcurrently's workers.
template<typename T, typename Make>
struct DavPool
{
    qsizetype count = 0;
    Make *make = nullptr;
    qsizetype next = 0;
    bool failed = false;
    std::vector<std::optional<T>> values;
    std::vector<std::exception_ptr> errors;
};

template<typename T, typename Make>
QCoro::Task<void> davPoolWorker(DavPool<T, Make> *pool)
{
    while (!pool->failed && pool->next < pool->count) {
        const qsizetype index = pool->next++;
        DavOutcome<T> outcome = co_await davCapture<T>((*pool->make)(index));
        if (outcome.error) {
            pool->errors[std::size_t(index)] = outcome.error;
            pool->failed = true;
        } else {
            pool->values[std::size_t(index)] = std::move(outcome.value);
        }
    }
}

// Runs the task make(index) gives for each index, a few at a time (the next
// starts as soon as one ends), and gives their results in order; after a
// failure no more start, and the first failure is rethrown once the running
// ones have ended.
template<typename T, typename Make>
QCoro::Task<QList<T>> davConcurrently(qsizetype count, Make make)
{
    DavPool<T, Make> pool;
    pool.count = count;
    pool.make = &make;
    pool.values.resize(std::size_t(count));
    pool.errors.resize(std::size_t(count));
    std::vector<QCoro::Task<void>> workers;
    for (qsizetype worker = 0; worker < std::min<qsizetype>(count, davConcurrentRequests); ++worker)
        workers.push_back(davPoolWorker(&pool));
    for (auto &worker : workers)
        co_await std::move(worker);
    for (const std::exception_ptr &error : pool.errors)
        if (error)
            std::rethrow_exception(error);
    QList<T> results;
    results.reserve(count);
    for (std::optional<T> &value : pool.values)
        results.append(std::move(*value));
    co_return results;
}

} // namespace

struct WebDavDatabase::Private
{
    explicit Private(WebDavOptions davOptions)
        : options(std::move(davOptions))
        , client(options)
        , snapshots(options.stateDirectory)
    {
    }

    WebDavOptions options;
    webdav::DavClient client;
    webdav::ListingSnapshotStore snapshots;

    QCoro::Task<DavReply> request(QByteArray method, QString path, QByteArray body, DavHeaders headers,
                                  qint64 maximumBytes)
    {
        return client.send(std::move(method), client.url(path), std::move(body), std::move(headers), maximumBytes);
    }

    // Creates a collection unless it exists.
    QCoro::Task<void> makeCollection(QString path)
    {
        const DavReply reply = co_await request(QByteArrayLiteral("MKCOL"), path, {}, {}, davSmallFileSize);
        if (reply.status != 201 && reply.status != 405)
            webdav::throwForStatus(reply);
    }

    // Nothing when the zone or its zone.json is missing.
    QCoro::Task<std::optional<RecordZone>> readZone(ZoneID zoneID)
    {
        const DavReply reply = co_await request(QByteArrayLiteral("GET"), davZoneFilePath(zoneID), {}, {},
                                                davSmallFileSize);
        if (reply.status == 404 || reply.status == 409)
            co_return std::nullopt;
        if (reply.status != 200)
            webdav::throwForStatus(reply);
        const auto incarnation = davSmallFileMember(reply.body, "incarnation");
        if (!incarnation)
            throw damagedFileError();
        co_return RecordZone{zoneID, *incarnation};
    }

    struct RecordRead
    {
        bool missing = false;
        std::optional<webdav::RecordFile> file;
        QByteArray etag;
    };

    QCoro::Task<RecordRead> readRecord(RecordID recordID)
    {
        const DavReply reply = co_await request(QByteArrayLiteral("GET"), davRecordPath(recordID), {}, {},
                                                options.maximumRecordSize);
        RecordRead read;
        if (reply.status == 404 || reply.status == 409 || reply.status == 410) {
            read.missing = true;
            co_return read;
        }
        if (reply.status != 200)
            webdav::throwForStatus(reply);
        read.file = webdav::decodeRecordFile(reply.body, recordID);
        read.etag = reply.etag;
        if (read.file)
            read.file->record.setChangeTag(webdav::makeChangeTag(read.file->revision, davSettledETag(reply.etag)));
        co_return read;
    }

    enum class SaveProgress { settled, waiting, retrying };

    // One step of a save: the PUT, or reading the server's record after a
    // failed precondition.
    QCoro::Task<SaveProgress> advanceSave(DavSaveItem *item, bool lastRound, QMap<QString, bool> *zoneExists)
    {
        const RecordID id = item->record.recordID();
        if (item->step == DavSaveItem::Step::put) {
            if (item->expectedRevision && webdav::isWeakETag(item->ifMatch)) {
                item->step = DavSaveItem::Step::resolve;
            } else {
                const DavHeaders headers = item->expectedRevision
                                               ? putHeaders("If-Match", item->ifMatch)
                                               : putHeaders("If-None-Match", QByteArrayLiteral("*"));
                const DavReply reply = co_await request(QByteArrayLiteral("PUT"), davRecordPath(id), item->body,
                                                        headers, davSmallFileSize);
                if (isSuccess(reply.status))
                    item->step = DavSaveItem::Step::verify;
                else if (reply.status == 412)
                    item->step = DavSaveItem::Step::resolve;
                else if (reply.status == 404 || reply.status == 409)
                    item->finish(zoneMissingError());
                else
                    webdav::throwForStatus(reply);
            }
        }
        if (item->step != DavSaveItem::Step::resolve)
            co_return SaveProgress::settled;
        const RecordRead server = co_await readRecord(id);
        if (server.missing) {
            if (!item->expectedRevision) {
                // What stood in the way is gone.
                item->step = DavSaveItem::Step::put;
                co_return SaveProgress::retrying;
            }
            const QString zoneName = id.zoneID.zoneName;
            if (!zoneExists->contains(zoneName))
                zoneExists->insert(zoneName, (co_await readZone(id.zoneID)).has_value());
            item->finish(zoneExists->value(zoneName) ? davUnknownItem() : zoneMissingError());
        } else if (!server.file) {
            item->finish(damagedFileError());
        } else if (item->expectedRevision && server.file->revision == *item->expectedRevision) {
            // Nobody else wrote: our file is less than a second old (its
            // tag holds once the second has passed), or its ETag moved.
            item->step = DavSaveItem::Step::put;
            if (webdav::isWeakETag(server.etag)) {
                item->ifMatch = davSettledETag(server.etag);
                co_return SaveProgress::waiting;
            }
            item->ifMatch = server.etag;
            co_return SaveProgress::retrying;
        } else if (webdav::isWeakETag(server.etag) && !lastRound) {
            // The server's record with the tag it keeps, not a passing weak one.
            co_return SaveProgress::waiting;
        } else {
            item->finish(davConflict(server.file->record));
        }
        co_return SaveProgress::settled;
    }

    // Reads a record back after its PUT: ours with an ETag is saved.
    QCoro::Task<SaveProgress> verifySave(DavSaveItem *item, bool lastRound)
    {
        if (item->step != DavSaveItem::Step::verify)
            co_return SaveProgress::settled;
        const RecordRead saved = co_await readRecord(item->record.recordID());
        if (saved.missing) {
            item->finish(davUnknownItem());
        } else if (!saved.file) {
            item->finish(damagedFileError());
        } else if (saved.file->revision != item->revision) {
            if (webdav::isWeakETag(saved.etag) && !lastRound) {
                item->step = DavSaveItem::Step::resolve;
                co_return SaveProgress::waiting;
            }
            item->finish(davConflict(saved.file->record));
        } else if (saved.etag.isEmpty() || (item->expectedRevision && webdav::isWeakETag(saved.etag) && !lastRound)) {
            // The save is done either way; a missing tag is sorted out by the
            // revision when the record is saved again. Apache checks If-Match
            // and writes apart, so another device's update on the same tag may
            // still land over ours: an update is read again once its tag
            // settles. A new record is taken at once (the first send stays
            // quick); two devices creating one record meet in the next fetch.
            co_return SaveProgress::waiting;
        } else {
            CloudRecord record = item->record;
            record.setChangeTag(webdav::makeChangeTag(item->revision, davSettledETag(saved.etag)));
            item->finish(std::move(record));
        }
        co_return SaveProgress::settled;
    }

    // A record of a changes page: the record, the error that keeps this one
    // record from being read, or neither when it is gone.
    struct PageRead
    {
        std::optional<CloudRecord> record;
        std::optional<CloudError> error;
    };

    QCoro::Task<PageRead> readForPage(RecordID recordID)
    {
        std::optional<RecordRead> read;
        PageRead page;
        try {
            read = co_await readRecord(recordID);
        } catch (const CloudError &error) {
            // The server as a whole failing is not this record's: the page fails.
            switch (error.code()) {
            case ErrorCode::limitExceeded:
            case ErrorCode::serverRejectedRequest:
                page.error = error;
                break;
            default:
                throw;
            }
        }
        if (page.error || read->missing)
            co_return page;
        if (read->file)
            page.record = std::move(read->file->record);
        else
            page.error = damagedFileError();
        co_return page;
    }

    QCoro::Task<QList<webdav::ListingItem>> listZone(ZoneID zoneID)
    {
        const QUrl url = client.url(davZonePath(zoneID));
        const DavReply reply = co_await client.send(QByteArrayLiteral("PROPFIND"), url, davPropfindBody,
                                                    propfindHeaders("1"), options.maximumListingSize);
        if (reply.status == 404)
            throw zoneMissingError();
        if (reply.status != 207)
            webdav::throwForStatus(reply);
        auto items = webdav::parseMultistatus(reply.body, url);
        if (!items)
            throw CloudError(ErrorCode::serverRejectedRequest,
                             QStringLiteral("The sync server sent a listing Quillmote cannot read."));
        co_return std::move(*items);
    }
};

WebDavDatabase::WebDavDatabase(WebDavOptions options)
    : d(std::make_unique<Private>(std::move(options)))
{
}

WebDavDatabase::~WebDavDatabase() = default;

QCoro::Task<void> WebDavDatabase::probe()
{
    d->client.checkBaseURL();
    const DavReply listing = co_await d->request(QByteArrayLiteral("PROPFIND"), QString(), davPropfindBody,
                                                 propfindHeaders("0"), d->options.maximumListingSize);
    if (listing.status == 401 || listing.status == 403)
        webdav::throwForStatus(listing);
    if (listing.status != 207)
        throw refusedServerError(QStringLiteral("The server at this address does not offer WebDAV."));

    // A scratch file written twice under conditions that must fail: without
    // them, edits from two computers would overwrite each other instead of
    // showing as conflicts.
    const QString scratch = QStringLiteral("quillmote-probe-") + lowercaseUuidString(QUuid::createUuid())
                            + QStringLiteral(".tmp");
    const CloudError careless = refusedServerError(
        QStringLiteral("The server at this address does not check file versions before it saves a change, so "
                       "changes from two computers could overwrite each other. Quillmote cannot sync with it."));
    std::exception_ptr failure;
    try {
        const QByteArray any = QByteArrayLiteral("*");
        const DavReply created = co_await d->request(QByteArrayLiteral("PUT"), scratch, QByteArrayLiteral("{}"),
                                                     putHeaders("If-None-Match", any), davSmallFileSize);
        if (created.status == 401 || created.status == 403)
            webdav::throwForStatus(created);
        if (!isSuccess(created.status))
            throw refusedServerError(QStringLiteral("Quillmote could not save a file on the server at this address."));
        const DavReply repeated = co_await d->request(QByteArrayLiteral("PUT"), scratch, QByteArrayLiteral("{}"),
                                                      putHeaders("If-None-Match", any), davSmallFileSize);
        if (repeated.status != 412)
            throw careless;
        const DavReply first = co_await d->request(QByteArrayLiteral("GET"), scratch, {}, {}, davSmallFileSize);
        QByteArray stale = first.etag;
        if (webdav::isWeakETag(stale))
            stale = stale.mid(2);
        if (first.status != 200 || stale.isEmpty())
            throw careless;
        const DavReply rewritten = co_await d->request(QByteArrayLiteral("PUT"), scratch,
                                                       QByteArrayLiteral("{\"second\":true}"), {}, davSmallFileSize);
        if (!isSuccess(rewritten.status))
            throw refusedServerError(QStringLiteral("Quillmote could not save a file on the server at this address."));
        const DavReply outdated = co_await d->request(QByteArrayLiteral("PUT"), scratch,
                                                      QByteArrayLiteral("{\"third\":true}"),
                                                      putHeaders("If-Match", stale), davSmallFileSize);
        if (outdated.status != 412)
            throw careless;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await d->request(QByteArrayLiteral("DELETE"), scratch, {}, {}, davSmallFileSize);
    } catch (const CloudError &) {
        // The probe's verdict matters more than a scratch file left behind.
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Unreachable servers and timeouts read as temporarily unavailable rather
// than failing: the account itself may be fine.
QCoro::Task<AccountStatus> WebDavDatabase::accountStatus()
{
    if (d->options.baseURL.isEmpty())
        co_return AccountStatus::noAccount;
    d->client.checkBaseURL();
    std::optional<DavReply> reply;
    try {
        reply = co_await d->request(QByteArrayLiteral("PROPFIND"), QString(), davPropfindBody, propfindHeaders("0"),
                                    d->options.maximumListingSize);
    } catch (const CloudError &error) {
        if (error.code() != ErrorCode::networkFailure)
            throw;
    }
    if (!reply)
        co_return AccountStatus::temporarilyUnavailable;
    if (reply->status == 401 || reply->status == 403)
        webdav::throwForStatus(*reply);
    if (reply->status == 207)
        co_return AccountStatus::available;
    if (reply->status >= 500)
        co_return AccountStatus::temporarilyUnavailable;
    co_return AccountStatus::couldNotDetermine;
}

QCoro::Task<QString> WebDavDatabase::userRecordName()
{
    DavReply reply = co_await d->request(QByteArrayLiteral("GET"), davAccountPath, {}, {}, davSmallFileSize);
    if (reply.status == 404 || reply.status == 409) {
        co_await d->makeCollection(davRootPath);
        const QString user = lowercaseUuidString(QUuid::createUuid());
        const DavReply created = co_await d->request(QByteArrayLiteral("PUT"), davAccountPath, davSmallFile("user", user),
                                                     putHeaders("If-None-Match", QByteArrayLiteral("*")),
                                                     davSmallFileSize);
        if (isSuccess(created.status))
            co_return user;
        if (created.status != 412)
            webdav::throwForStatus(created);
        // Another device wrote it first.
        reply = co_await d->request(QByteArrayLiteral("GET"), davAccountPath, {}, {}, davSmallFileSize);
    }
    if (reply.status != 200)
        webdav::throwForStatus(reply);
    const auto user = davSmallFileMember(reply.body, "user");
    if (!user)
        throw damagedFileError();
    co_return *user;
}

QCoro::Task<RecordZone> WebDavDatabase::fetchZone(ZoneID zoneID)
{
    if (!webdav::isSafeZoneName(zoneID.zoneName))
        throw unsafeNameError();
    const auto zone = co_await d->readZone(zoneID);
    if (!zone)
        throw zoneMissingError();
    co_return *zone;
}

QCoro::Task<RecordZone> WebDavDatabase::saveZone(ZoneID zoneID)
{
    if (!webdav::isSafeZoneName(zoneID.zoneName))
        throw unsafeNameError();
    co_await d->makeCollection(davRootPath);
    co_await d->makeCollection(davZonesPath);
    co_await d->makeCollection(davZonePath(zoneID));
    const QString incarnation = lowercaseUuidString(QUuid::createUuid());
    const DavReply created = co_await d->request(QByteArrayLiteral("PUT"), davZoneFilePath(zoneID),
                                                 davSmallFile("incarnation", incarnation),
                                                 putHeaders("If-None-Match", QByteArrayLiteral("*")), davSmallFileSize);
    if (isSuccess(created.status))
        co_return RecordZone{zoneID, incarnation};
    if (created.status == 404 || created.status == 409)
        throw zoneMissingError();
    if (created.status != 412)
        webdav::throwForStatus(created);
    const auto existing = co_await d->readZone(zoneID);
    if (!existing)
        throw zoneMissingError();
    co_return *existing;
}

QCoro::Task<void> WebDavDatabase::deleteZone(ZoneID zoneID)
{
    if (!webdav::isSafeZoneName(zoneID.zoneName))
        throw unsafeNameError();
    const DavReply reply = co_await d->request(QByteArrayLiteral("DELETE"), davZonePath(zoneID), {}, {},
                                               davSmallFileSize);
    if (reply.status == 404)
        throw zoneMissingError();
    if (!isSuccess(reply.status))
        webdav::throwForStatus(reply);
}


// Each save is conditional; after a PUT the record is read back, and its
// ETag (the strong form of a weak one) is kept when the revision is ours.
// Apache marks a file's ETag weak for about a second after a write and
// refuses it in If-Match until then, so saves that meet a failed
// precondition while our expected revision is still in place, or another
// writer's record with a weak ETag, wait and try again in rounds.
QCoro::Task<QList<RecordSaveResult>> WebDavDatabase::saveRecords(QList<CloudRecord> records)
{
    d->client.checkBaseURL();
    std::vector<DavSaveItem> items;
    items.reserve(std::size_t(records.size()));
    for (CloudRecord &record : records) {
        DavSaveItem item{std::move(record), lowercaseUuidString(QUuid::createUuid()), {}, {}, {}, {}, {}};
        const RecordID &id = item.record.recordID();
        if (!webdav::isSafeZoneName(id.zoneID.zoneName) || !webdav::isSafeRecordName(id.recordName)) {
            item.finish(unsafeNameError());
        } else {
            try {
                item.body = webdav::encodeRecordFile(item.record, item.revision);
                if (item.body.size() > d->options.maximumRecordSize)
                    item.finish(CloudError(ErrorCode::limitExceeded,
                                           QStringLiteral("The record is too large for the sync server.")));
            } catch (const CloudError &error) {
                item.finish(error);
            }
            if (item.step != DavSaveItem::Step::done && item.record.changeTag()) {
                const auto tag = webdav::parseChangeTag(*item.record.changeTag());
                if (!tag)
                    item.finish(CloudError(ErrorCode::invalidArguments,
                                           QStringLiteral("The record's change tag is not one of this sync server.")));
                else {
                    item.expectedRevision = tag->revision;
                    item.ifMatch = tag->etag;
                }
            }
        }
        items.push_back(std::move(item));
    }

    QMap<QString, bool> zoneExists;
    for (int round = 0; round < davSaveRounds; ++round) {
        const bool lastRound = round + 1 == davSaveRounds;
        const QList<Private::SaveProgress> advanced = co_await davConcurrently<Private::SaveProgress>(
            qsizetype(items.size()),
            [&](qsizetype index) { return d->advanceSave(&items[std::size_t(index)], lastRound, &zoneExists); });
        const auto writesDone = std::chrono::steady_clock::now();
        const QList<Private::SaveProgress> verified = co_await davConcurrently<Private::SaveProgress>(
            qsizetype(items.size()), [&](qsizetype index) { return d->verifySave(&items[std::size_t(index)], lastRound); });
        const bool retrying = advanced.contains(Private::SaveProgress::retrying);
        if ((!retrying && !advanced.contains(Private::SaveProgress::waiting)
             && !verified.contains(Private::SaveProgress::waiting))
            || lastRound)
            break;
        // A weak ETag turns strong a second after the write; a precondition
        // that failed on our own revision backs off longer each round.
        const auto backoff = std::chrono::milliseconds(1100) * (1 << std::min(round, 2));
        const auto sinceWrites = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - writesDone);
        co_await QCoro::sleepFor(retrying || round > 0 ? backoff
                                                        : std::max(std::chrono::milliseconds(50),
                                                                   std::chrono::milliseconds(1050) - sinceWrites));
    }

    QList<RecordSaveResult> results;
    for (DavSaveItem &item : items) {
        if (!item.result)
            item.finish(CloudError(ErrorCode::zoneBusy, QStringLiteral("The sync server is busy. Try again later.")));
        results.append(RecordSaveResult{item.record.recordID(), std::move(*item.result)});
    }
    co_return results;
}

// A change token names a listing snapshot this device keeps and an offset in
// that snapshot's changes. When a reader has walked through all of them, the
// zone is listed again and diffed against the snapshot's listing; records are
// read while the page is made, so a record may be newer than its listing
// entry, and shows again by the next fetch.
QCoro::Task<ZoneChangesPage> WebDavDatabase::recordZoneChanges(ZoneID zoneID, std::optional<QByteArray> since,
                                                               int resultsLimit)
{
    if (!webdav::isSafeZoneName(zoneID.zoneName))
        throw unsafeNameError();
    d->client.checkBaseURL();
    const int limit = resultsLimit <= 0 ? davMaximumPageSize : std::min(resultsLimit, davMaximumPageSize);
    const CloudError expired(ErrorCode::changeTokenExpired,
                             QStringLiteral("The sync position is no longer known; changes are fetched again."));

    std::optional<ServerChangeToken> token;
    if (since) {
        try {
            token = ServerChangeToken::unarchive(*since);
        } catch (const ArchiveError &) {
            token.reset();
        }
        if (!token)
            throw expired;
    }
    const auto zone = co_await d->readZone(zoneID);
    if (!zone)
        throw zoneMissingError();
    if (token && token->incarnation != zone->incarnation)
        throw CloudError(ErrorCode::userDeletedZone, QStringLiteral("The sync zone was deleted and created again."));

    webdav::ListingSnapshot snapshot;
    qsizetype offset = 0;
    if (token) {
        auto loaded = d->snapshots.load(token->snapshot);
        if (!loaded || loaded->zoneName != zoneID.zoneName || loaded->incarnation != token->incarnation
            || token->offset > loaded->changes.size())
            throw expired;
        snapshot = std::move(*loaded);
        offset = qsizetype(token->offset);
    }
    if (!token || offset == snapshot.changes.size()) {
        const QList<webdav::ListingItem> items = co_await d->listZone(zoneID);
        QMap<QString, webdav::ListingSnapshot::Entry> listing;
        for (const webdav::ListingItem &item : items) {
            if (item.self || item.collection || !item.name.endsWith(QLatin1String(".json")))
                continue;
            const QString recordName = item.name.chopped(5);
            if (webdav::isSafeRecordName(recordName))
                listing.insert(recordName, {davSettledETag(item.etag), {}});
        }
        auto changes = webdav::diffListings(snapshot.listing, listing);
        if (token && changes.isEmpty())
            co_return ZoneChangesPage{{}, {}, *since, false};
        const QString previous = snapshot.id;
        snapshot = webdav::ListingSnapshot{webdav::ListingSnapshotStore::newID(zoneID.zoneName), zoneID.zoneName,
                                           zone->incarnation, std::move(listing), std::move(changes)};
        d->snapshots.save(snapshot);
        d->snapshots.prune(zoneID.zoneName, {snapshot.id, previous});
        offset = 0;
    }

    ZoneChangesPage page;
    const qsizetype end = std::min(offset + limit, snapshot.changes.size());
    QList<qsizetype> toRead;
    for (qsizetype index = offset; index < end; ++index)
        if (!snapshot.changes[index].deleted)
            toRead.append(index);
    const QList<Private::PageRead> reads = co_await davConcurrently<Private::PageRead>(
        toRead.size(), [&](qsizetype position) {
            return d->readForPage(RecordID{snapshot.changes[toRead[position]].recordName, zoneID});
        });
    bool learned = false;
    qsizetype readIndex = 0;
    for (qsizetype index = offset; index < end; ++index) {
        webdav::ListingSnapshot::Change &change = snapshot.changes[index];
        const RecordID id{change.recordName, zoneID};
        if (change.deleted) {
            page.deletions.append({id, change.recordType});
            continue;
        }
        const Private::PageRead &read = reads[readIndex++];
        if (read.record) {
            const QString type = read.record->recordType();
            if (change.recordType != type) {
                change.recordType = type;
                snapshot.listing[change.recordName].recordType = type;
                learned = true;
            }
            page.modifications.append({id, *read.record});
        } else if (read.error) {
            page.modifications.append({id, *read.error});
        } else {
            // Gone since the listing (another device, another program): a
            // deletion, and out of the listing, so that a file of this name
            // that turns up later is new.
            change.deleted = true;
            snapshot.listing.remove(change.recordName);
            learned = true;
            page.deletions.append({id, change.recordType});
        }
    }
    if (learned)
        d->snapshots.save(snapshot);

    ServerChangeToken next;
    next.incarnation = zone->incarnation;
    next.snapshot = snapshot.id;
    next.offset = end;
    page.changeToken = next.archive();
    page.moreComing = end < snapshot.changes.size();
    co_return page;
}

} // namespace platform::cloud
