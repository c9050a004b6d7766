/*
 * Exercises ReleaseHistoryStore end to end against a local HTTPS server: downloads, signature
 * checks, size limits, cancellation and the cache file. The fixture's tests share one signing key,
 * one certificate authority and one Python server process, while each has a cache folder of its
 * own. Control runs through two files: a test writes the server's replies to a routes file and
 * reads what the server saw from a log file. What a refresh gives, build numbers or a kind of
 * failure, is folded into one comparable variant, so that most checks are a single equality.
 */
#include "app/updates/ReleaseHistoryStore.h"
#include "app/updates/tests/HistorySigning.h"

#include "platform/Json.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <variant>

namespace updates {
namespace {

using Json = nlohmann::json;
using testing::HistorySigner;
using testing::historyDocument;
using testing::releaseJson;
using testing::runTool;

// What refresh() gave.
struct TransportFailure
{
    // Carries no detail, so two values are equal by definition; comparing the variant needs this
    // operator.
    friend bool operator==(TransportFailure, TransportFailure) { return true; }
};
// Kept apart from TransportFailure so that a test can tell a failed cache write from a failed
// download.
struct FileSystemFailure
{
    friend bool operator==(FileSystemFailure, FileSystemFailure) { return true; }
};
using StoreOutcome = std::variant<std::vector<std::int64_t>, HistoryError, TransportFailure, FileSystemFailure>;

// Text for assertion messages: the builds 5 and 6 give "builds 5 6".
std::string describeStore(const StoreOutcome &outcome)
{
    if (const auto *builds = std::get_if<std::vector<std::int64_t>>(&outcome)) {
        std::string text = "builds";
        for (auto build : *builds)
            text += ' ' + std::to_string(build);
        return text;
    }
    if (const auto *error = std::get_if<HistoryError>(&outcome))
        return error->what();
    return std::holds_alternative<TransportFailure>(outcome) ? "transport failure" : "file-system failure";
}

// Keeps the order of the history's releases, so comparing the result checks the order as well as
// the numbers.
std::vector<std::int64_t> storeBuilds(const ReleaseHistory &history)
{
    std::vector<std::int64_t> builds;
    for (const auto &release : history.releases)
        builds.push_back(release.build);
    return builds;
}

// SetUpTestSuite fills the static members once and TearDownTestSuite releases them. SetUp resets
// what would otherwise carry over from one test to the next: the trusted authority, the request
// log and the routes.
class ReleaseHistoryStoreTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<testsupport::TemporaryDirectory>();
        const auto path = [](const char *name) { return folder->filePath(QLatin1String(name)); };
        signer = std::make_unique<HistorySigner>(folder->path());

        // A throwaway authority and a certificate for 127.0.0.1 signed by it.
        QFile extensions(path("leaf.ext"));
        ASSERT_TRUE(extensions.open(QIODevice::WriteOnly));
        // The tests address the server by IP address, and a certificate names one through an IP
        // entry in subjectAltName.
        extensions.write("subjectAltName=IP:127.0.0.1\n");
        extensions.close();
        // With -nodes the private keys stay unencrypted, so that nothing stops to ask for a
        // passphrase.
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        // With -x509, req writes a self-signed certificate instead of a request. The authority has
        // to exist before the server's certificate can be signed with it.
        runTool(QStringLiteral("openssl"),
                QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                    + QStringList{QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                                  QStringLiteral("/CN=Quillmote Test Authority"), QStringLiteral("-keyout"),
                                  path("ca.key"), QStringLiteral("-out"), path("ca.pem")});
        runTool(QStringLiteral("openssl"),
                QStringList{QStringLiteral("req")} + ec
                    + QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"),
                                  path("leaf.key"), QStringLiteral("-out"), path("leaf.csr")});
        // The address entry is added here, at signing, through -extfile; the request made above
        // does not contain it.
        runTool(QStringLiteral("openssl"),
                {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path("leaf.csr"),
                 QStringLiteral("-CA"), path("ca.pem"), QStringLiteral("-CAkey"), path("ca.key"),
                 QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("1"),
                 QStringLiteral("-extfile"), path("leaf.ext"), QStringLiteral("-out"), path("leaf.pem")});
        authority = path("ca.pem");

        routesFile = path("routes.json");
        logFile = path("requests.jsonl");
        server = std::make_unique<QProcess>();
        // The server's error output shows up in the test's own, which leaves its standard output
        // for the port line.
        server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server->start(QStandardPaths::findExecutable(QStringLiteral("python3")),
                      {testsupport::sourceDirectory() + QStringLiteral("/app/updates/tests/history_server.py"),
                       QStringLiteral("--routes"), routesFile, QStringLiteral("--log"), logFile,
                       QStringLiteral("--cert"), path("leaf.pem"), QStringLiteral("--key"), path("leaf.key")});
        ASSERT_TRUE(server->waitForStarted(10'000));
        // Waits for a whole line, so that a port number that arrives in pieces is not read too
        // early. The limit of 20 s applies to each wait.
        while (!server->canReadLine())
            ASSERT_TRUE(server->waitForReadyRead(20'000)) << "the history server did not report its port";
        // Drops the five characters in front of the number. Text that is not a number becomes 0,
        // which the next assertion refuses.
        port = server->readLine().trimmed().mid(5).toInt();
        ASSERT_GT(port, 0);
    }

    // Stops the server before the folder is removed, because its routes, log and key files lie
    // there.
    static void TearDownTestSuite()
    {
        server->kill();
        server->waitForFinished(5'000);
        server.reset();
        signer.reset();
        folder.reset();
    }

    void SetUp() override
    {
        // The store finds the throwaway authority through this variable; without it a refresh ends
        // in a transport failure.
        qputenv("QUILLMOTE_TEST_CA_FILE", authority.toLocal8Bit());
        // Without this, targets() and closedByClient() would also see the requests of earlier
        // tests.
        QFile::remove(logFile);
        setRoutes(Json::object());
    }
    void TearDown() override { qunsetenv("QUILLMOTE_TEST_CA_FILE"); }

    static QString url(const QString &target)
    {
        // The target is inserted after the port, so percent escapes in it stay as they are.
        return QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(target);
    }

    // Throws instead of asserting, because a fatal GoogleTest assertion cannot stand in a function
    // that returns a value. The size comparison also catches a short write.
    static QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write a fixture");
        return path;
    }

    // Writes the table under a second name and renames it into place, so that the server cannot
    // read a half-written one. QFile::rename does not overwrite, which is why the old file goes
    // first. For a moment there is no routes file, so change routes between refreshes, not during
    // one.
    static void setRoutes(const Json &routes)
    {
        const QByteArray text = QByteArray::fromStdString(routes.dump());
        writeFile(QStringLiteral("routes.json.new"), text);
        QFile::remove(routesFile);
        QFile::rename(routesFile + QStringLiteral(".new"), routesFile);
    }

    // A reply of these bytes, from a file of its own.
    static Json served(const QString &name, const QByteArray &bytes)
    {
        // The counter gives each call a new file name, such as document1 and then signature2, so
        // that replies prepared together for a table of cases do not overwrite each other.
        static int count = 0;
        return Json{{"file", writeFile(name + QString::number(++count), bytes).toStdString()}};
    }

    // The document and its signature file (base64 and a line break), served
    // at `target` and `target`.sig.
    static Json publish(const QString &path, const QByteArray &document, const QByteArray &query = {})
    {
        const QByteArray signature = signer->sign(document).toBase64() + '\n';
        // The query follows ".sig": the path /h/history.json with ?channel=beta gives the keys
        // /h/history.json?channel=beta and /h/history.json.sig?channel=beta.
        return Json{{(path + QString::fromLatin1(query)).toStdString(), served(QStringLiteral("document"), document)},
                    {(path + QStringLiteral(".sig") + QString::fromLatin1(query)).toStdString(),
                     served(QStringLiteral("signature"), signature)}};
    }

    // Points at the test server and trusts the suite's signer; `target` may include a query.
    UpdateConfiguration configuration(const QString &target) const
    {
        UpdateConfiguration result;
        result.feedURL = QUrl(url(QStringLiteral("/appcast.xml")));
        result.historyURL = QUrl(url(target));
        result.publicKey = signer->publicKey();
        return result;
    }

    // Each call makes a new store on the same cache path, so a later store in the same test finds
    // what an earlier one wrote.
    ReleaseHistoryStore store(const QString &target = QStringLiteral("/history.json")) const
    {
        return ReleaseHistoryStore(configuration(target), cache.filePath(QStringLiteral("Updates/history-cache.json")));
    }

    // Waits for the refresh and turns its exceptions into values. A HistoryError is kept whole, so
    // that a test can expect service(404) rather than just a failure. Exceptions of other types
    // pass through and fail the test.
    static StoreOutcome refresh(const ReleaseHistoryStore &store, std::stop_token stop = {})
    {
        try {
            return storeBuilds(testsupport::waitFor(store.refresh(stop)));
        } catch (const HistoryError &error) {
            return error;
        } catch (const HistoryTransportError &) {
            return TransportFailure{};
        } catch (const std::system_error &) {
            return FileSystemFailure{};
        }
    }

    // One JSON record per line. A missing log file means that no request was recorded since SetUp
    // removed it, and gives an empty list.
    static std::vector<Json> log()
    {
        std::vector<Json> records;
        QFile file(logFile);
        if (!file.open(QIODevice::ReadOnly))
            return records;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                records.push_back(Json::parse(line.toStdString()));
        return records;
    }

    // Sorted, so that expectations do not depend on whether the document or its signature was
    // requested first. Records without a target, such as those about closed connections, are left
    // out.
    static std::vector<std::string> targets()
    {
        std::vector<std::string> result;
        for (const auto &record : log())
            if (record.contains("target"))
                result.push_back(record["target"]);
        std::sort(result.begin(), result.end());
        return result;
    }

    // Whether the server saw the client close the connection of each target
    // while it trickled its answer (for 60 s, far longer than this waits).
    static bool closedByClient(const std::vector<std::string> &closing)
    {
        // 150 rounds with pauses of 20 ms make about 3 s. The log is read anew in each round,
        // because the server may record the close only after the refresh has returned.
        for (int i = 0; i < 150; ++i) {
            std::set<std::string> closed;
            for (const auto &record : log())
                if (record.contains("closed"))
                    closed.insert(record["closed"].get<std::string>());
            if (std::all_of(closing.begin(), closing.end(), [&](const std::string &t) { return closed.count(t) > 0; }))
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    // Empty when there is no cache file, so a test can check with isEmpty() that nothing was
    // written.
    QByteArray cacheBytes() const
    {
        QFile file(cache.filePath(QStringLiteral("Updates/history-cache.json")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static inline std::unique_ptr<testsupport::TemporaryDirectory> folder;
    static inline std::unique_ptr<HistorySigner> signer;
    static inline std::unique_ptr<QProcess> server;
    // Paths inside `folder`: the authority's certificate, the replies the server gives, and its
    // log.
    static inline QString authority, routesFile, logFile;
    // Stays 0 until the server has reported its port.
    static inline int port = 0;

    // GoogleTest makes a new fixture object for each test, so each one starts with an empty cache
    // folder.
    testsupport::TemporaryDirectory cache;
};

TEST_F(ReleaseHistoryStoreTest, RefreshVerifiesAndCaches)
{
    const QByteArray document = historyDocument({releaseJson(5), releaseJson(6, "beta")});
    setRoutes(publish(QStringLiteral("/history.json"), document));
    const ReleaseHistoryStore history = store();
    EXPECT_FALSE(history.cachedHistory());

    EXPECT_EQ(refresh(history), StoreOutcome(std::vector<std::int64_t>{5, 6}));
    // Exactly one request for each file, so a repeated download would fail here too.
    EXPECT_EQ(targets(), (std::vector<std::string>{"/history.json", "/history.json.sig"}));
    for (const auto &record : log())
        EXPECT_EQ(record["accept"], "application/json, text/plain");

    // The envelope: the source, the document as downloaded, the 64 signature bytes.
    const Json envelope = Json::parse(cacheBytes().toStdString());
    // A further key in the envelope fails here, even if reading the cache would ignore it.
    EXPECT_EQ(envelope.size(), 3u);
    EXPECT_EQ(envelope["source"], url(QStringLiteral("/history.json")).toStdString());
    // The signature covers exact bytes: a document parsed and written again could differ in
    // whitespace and would no longer verify.
    EXPECT_EQ(envelope["data"], document.toBase64().toStdString());
    EXPECT_EQ(envelope["signature"], signer->sign(document).toBase64().toStdString());
    ASSERT_TRUE(history.cachedHistory());
    EXPECT_EQ(storeBuilds(*history.cachedHistory()), (std::vector<std::int64_t>{5, 6}));
}

TEST_F(ReleaseHistoryStoreTest, TheSignatureSitsBeforeTheQuery)
{
    EXPECT_EQ(ReleaseHistoryStore::signatureURL(QUrl(QStringLiteral("https://h.quillmote.app/a/history.json?channel=beta&v=2"))),
              QUrl(QStringLiteral("https://h.quillmote.app/a/history.json.sig?channel=beta&v=2")));
    // The escape has to survive as %20, neither decoded to a space nor escaped again to %2520.
    EXPECT_EQ(ReleaseHistoryStore::signatureURL(QUrl(QStringLiteral("https://h.quillmote.app/history%20x.json"))),
              QUrl(QStringLiteral("https://h.quillmote.app/history%20x.json.sig")));

    const QByteArray document = historyDocument({releaseJson(8)});
    setRoutes(publish(QStringLiteral("/h/history.json"), document, "?channel=beta"));
    EXPECT_EQ(refresh(store(QStringLiteral("/h/history.json?channel=beta"))), StoreOutcome(std::vector<std::int64_t>{8}));
    // In the sorted list '.' comes before '?', so the signature's target is first.
    EXPECT_EQ(targets(), (std::vector<std::string>{"/h/history.json.sig?channel=beta", "/h/history.json?channel=beta"}));
}

// A signed document of exactly `size` bytes (padded in a key the format does not define).
QByteArray storeDocumentOfSize(qsizetype size)
{
    QByteArray document = historyDocument({releaseJson(3)});
    // The text ends in "]\n}\n", so this leaves the object open after its releases array, ready
    // for one more key.
    document.chop(2); // "}\n"
    document.append(",\n  \"padding\": \"\"}");
    // What the padding has to fill once the empty "padding" key is in place. `size` must not be
    // smaller than that document.
    const qsizetype missing = size - document.size();
    // The text now ends in two quotes and a brace, so two before the end is the place between the
    // quotes.
    document.insert(document.size() - 2, QByteArray(missing, 'x'));
    return document;
}

TEST_F(ReleaseHistoryStoreTest, SizeLimits)
{
    const QByteArray atLimit = storeDocumentOfSize(ReleaseHistoryStore::documentLimit);
    const QByteArray overLimit = storeDocumentOfSize(ReleaseHistoryStore::documentLimit + 1);
    // Pins the limit to the numbers used in the case names: changing documentLimit alone fails
    // here, before the cases run.
    ASSERT_EQ(atLimit.size(), 2'000'000);
    ASSERT_EQ(overLimit.size(), 2'000'001);
    const QByteArray small = historyDocument({releaseJson(4)});
    const QByteArray smallSignature = signer->sign(small).toBase64();
    // Pads the signature to exactly `size` bytes. 64 signature bytes are 88 base64 characters, so
    // a file of 1,024 bytes gets 1,024 - 88 - 1 = 935 spaces and a line break.
    const auto signatureFile = [&](qsizetype size) {
        // Whitespace around the base64 is allowed.
        return smallSignature + QByteArray(size - smallSignature.size() - 1, ' ') + '\n';
    };
    // For replies that do not state their size, where the limit can only be kept by counting the
    // bytes that arrive.
    const Json undeclared = {{"unframed", true}};
    // Each limit is tried at its last allowed size and one byte beyond. The oversize documents are
    // correctly signed, so it is their size that gets them refused. "declared oversize" serves a
    // small valid document under a stated length of 2,000,001, so there the statement alone must
    // be enough.
    const struct
    {
        const char *name;
        QByteArray document;
        QByteArray signature;
        Json documentReply; // merged into the document's reply
        StoreOutcome expected;
    } cases[] = {
        {"document of 2,000,000 bytes", atLimit, signer->sign(atLimit).toBase64(), Json::object(),
         std::vector<std::int64_t>{3}},
        {"document of 2,000,001 bytes", overLimit, signer->sign(overLimit).toBase64(), Json::object(),
         HistoryError::invalidFormat()},
        {"undeclared document of 2,000,000 bytes", atLimit, signer->sign(atLimit).toBase64(), undeclared,
         std::vector<std::int64_t>{3}},
        {"undeclared document of 2,000,001 bytes", overLimit, signer->sign(overLimit).toBase64(), undeclared,
         HistoryError::invalidFormat()},
        {"declared oversize", small, smallSignature, Json{{"length", 2'000'001}}, HistoryError::invalidFormat()},
        {"signature file of 1,024 bytes", small, signatureFile(1'024), Json::object(), std::vector<std::int64_t>{4}},
        {"signature file of 1,025 bytes", small, signatureFile(1'025), Json::object(), HistoryError::invalidFormat()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json document = served(QStringLiteral("document"), c.document);
        // Adds the case's keys to the reply, next to the "file" key that names its body.
        document.update(c.documentReply);
        setRoutes(Json{{"/history.json", document},
                       {"/history.json.sig", served(QStringLiteral("signature"), c.signature)}});
        const StoreOutcome outcome = refresh(store());
        EXPECT_EQ(outcome, c.expected) << describeStore(outcome);
    }
}

TEST_F(ReleaseHistoryStoreTest, AnswersThatAreRefused)
{
    const QByteArray document = historyDocument({releaseJson(4)});
    const QByteArray signature = signer->sign(document).toBase64();
    const Json good = served(QStringLiteral("document"), document);
    const Json goodSignature = served(QStringLiteral("signature"), signature);
    // Takes the reply by value, so `good` itself stays unchanged for the other cases.
    const auto withStatus = [](Json reply, int status) {
        reply["status"] = status;
        return reply;
    };
    // The same server and port under plain http, so it is the scheme of the redirect that differs.
    const std::string httpTarget = QStringLiteral("http://127.0.0.1:%1/history.json").arg(port).toStdString();
    // The cases that expect build 4 mark the border of what is accepted: a redirect that stays on
    // https, and whitespace around the signature but not inside it. The 500 reply still names the
    // valid document, so its status has to decide. The schema 2 document is correctly signed,
    // which shows that a valid signature does not excuse an unknown format.
    const struct
    {
        const char *name;
        Json routes;
        StoreOutcome expected;
    } cases[] = {
        {"304", Json{{"/history.json", withStatus(good, 304)}, {"/history.json.sig", goodSignature}},
         HistoryError::service(304)},
        {"204", Json{{"/history.json", withStatus(Json::object(), 204)}, {"/history.json.sig", goodSignature}},
         HistoryError::service(204)},
        {"500 on the document", Json{{"/history.json", withStatus(good, 500)}, {"/history.json.sig", goodSignature}},
         HistoryError::service(500)},
        {"signature missing", Json{{"/history.json", good}}, HistoryError::service(404)},
        {"redirect to http",
         Json{{"/history.json", {{"status", 302}, {"headers", {{"Location", httpTarget}}}}},
              {"/history.json.sig", goodSignature}},
         HistoryError::unavailable()},
        {"redirect within https",
         Json{{"/history.json", {{"status", 302}, {"headers", {{"Location", "/moved.json"}}}}},
              {"/moved.json", good},
              {"/history.json.sig", goodSignature}},
         std::vector<std::int64_t>{4}},
        {"signature with an inner line break",
         Json{{"/history.json", good},
              {"/history.json.sig", served(QStringLiteral("signature"), signature.left(40) + '\n' + signature.mid(40))}},
         HistoryError::invalidSignature()},
        {"signature with trailing line breaks",
         Json{{"/history.json", good}, {"/history.json.sig", served(QStringLiteral("signature"), "\r\n " + signature + "\r\n\n")}},
         std::vector<std::int64_t>{4}},
        {"signature not UTF-8",
         Json{{"/history.json", good}, {"/history.json.sig", served(QStringLiteral("signature"), signature + "\xff")}},
         HistoryError::invalidSignature()},
        {"signature of another document",
         Json{{"/history.json", good},
              {"/history.json.sig", served(QStringLiteral("signature"), signer->sign(document + ' ').toBase64())}},
         HistoryError::invalidSignature()},
        {"document cut short",
         Json{{"/history.json", [&] {
                   // States 100 bytes more than the file holds, so the transfer ends early. That
                   // counts as a transport failure, not as a bad format or signature.
                   Json reply = good;
                   reply["length"] = document.size() + 100;
                   return reply;
               }()},
              {"/history.json.sig", goodSignature}},
         TransportFailure{}},
        {"signed but schema 2",
         publish(QStringLiteral("/history.json"), historyDocument({releaseJson(4)}, 2)), HistoryError::invalidFormat()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole table, so a path that a case leaves out is answered with 404, as in
        // "signature missing".
        setRoutes(c.routes);
        const StoreOutcome outcome = refresh(store());
        EXPECT_EQ(outcome, c.expected) << describeStore(outcome);
    }
}

TEST_F(ReleaseHistoryStoreTest, AFailedRefreshLeavesTheCacheAsItWas)
{
    const ReleaseHistoryStore history = store();
    setRoutes(publish(QStringLiteral("/history.json"), historyDocument({releaseJson(1)})));
    ASSERT_EQ(refresh(history), StoreOutcome(std::vector<std::int64_t>{1}));
    const QByteArray before = cacheBytes();

    const QByteArray newer = historyDocument({releaseJson(1), releaseJson(2)});
    // The signature has no route and gets a 404, so the refresh fails although the newer document
    // itself is served.
    setRoutes(Json{{"/history.json", served(QStringLiteral("document"), newer)}});
    EXPECT_EQ(refresh(history), StoreOutcome(HistoryError::service(404)));
    // Compared byte for byte, so rewriting the cache with equal content in another form would fail
    // as well.
    EXPECT_EQ(cacheBytes(), before);
    ASSERT_TRUE(history.cachedHistory());
    EXPECT_EQ(storeBuilds(*history.cachedHistory()), (std::vector<std::int64_t>{1}));
}

TEST_F(ReleaseHistoryStoreTest, AFailedDocumentEndsTheHangingSignatureFirst)
{
    // The 500 is held back briefly so that the signature download is under way when it comes. The
    // refresh has to report the 500 without waiting for the trickling signature to end.
    setRoutes(Json{{"/history.json", {{"status", 500}, {"hang", 0.3}}}, {"/history.json.sig", {{"trickle", 60}}}});
    EXPECT_EQ(refresh(store()), StoreOutcome(HistoryError::service(500)));
    EXPECT_TRUE(closedByClient({"/history.json.sig"}));
}

TEST_F(ReleaseHistoryStoreTest, CancellingEndsBothDownloads)
{
    setRoutes(Json{{"/history.json", {{"trickle", 60}}}, {"/history.json.sig", {{"trickle", 60}}}});
    std::stop_source stop;
    // The timer fires from the event loop while the refresh is being waited for. The delay gives
    // both downloads time to start, so that there are two connections to close.
    QTimer::singleShot(300, [&] { stop.request_stop(); });
    // A cancelled refresh has no outcome of its own: it appears as a transport failure.
    EXPECT_EQ(refresh(store(), stop.get_token()), StoreOutcome(TransportFailure{}));
    EXPECT_TRUE(closedByClient({"/history.json", "/history.json.sig"}));
}

TEST_F(ReleaseHistoryStoreTest, TheTestAuthorityIsTrustedOnlyOutsideReleaseBuilds)
{
    // SetUp has set the variable at this point, so the empty list for the release kind below means
    // that this kind ignores it.
    EXPECT_EQ(ReleaseHistoryStore::testAuthorities(UpdateBuildKind::testing).size(), 1);
    EXPECT_EQ(ReleaseHistoryStore::testAuthorities(UpdateBuildKind::development).size(), 1);
    EXPECT_TRUE(ReleaseHistoryStore::testAuthorities(UpdateBuildKind::release).empty());
    // The other tests depend on this: a build of the release kind would not trust the test
    // server's certificate.
    EXPECT_EQ(thisUpdateBuildKind(), UpdateBuildKind::testing);

    setRoutes(publish(QStringLiteral("/history.json"), historyDocument({releaseJson(1)})));
    // The routes are valid and signed, so the missing authority is the only thing left to make the
    // refresh fail.
    qunsetenv("QUILLMOTE_TEST_CA_FILE");
    EXPECT_EQ(refresh(store()), StoreOutcome(TransportFailure{}));
    EXPECT_TRUE(cacheBytes().isEmpty());
}

TEST_F(ReleaseHistoryStoreTest, ACacheThatDoesNotVerifyIsAbsent)
{
    const QByteArray document = historyDocument({releaseJson(2)});
    setRoutes(publish(QStringLiteral("/history.json"), document));
    // A real refresh writes the cache file, and with it the folder, that the cases below start
    // from.
    ASSERT_EQ(refresh(store()), StoreOutcome(std::vector<std::int64_t>{2}));
    const QByteArray written = cacheBytes();
    const QString cacheFile = store().cacheFile();
    const Json envelope = Json::parse(written.toStdString());
    // Changes one key in a copy of the envelope, so that the cases do not build on each other.
    const auto withEnvelope = [&](const char *key, const Json &value) {
        Json changed = envelope;
        changed[key] = value;
        return QByteArray::fromStdString(changed.dump());
    };
    QByteArray tamperedData = document;
    // Byte 20 is the space after the colon of "schemaVersion"; flipping its lowest bit turns 0x20
    // into 0x21, an exclamation mark. The length stays the same and the envelope is still
    // well-formed JSON with valid base64.
    tamperedData[20] = char(tamperedData[20] ^ 0x01);

    // The three cases with another target keep the written file untouched. Its data and signature
    // are still good, so the configured URL alone decides, and even a query or a trailing slash
    // makes it a different source.
    const struct
    {
        const char *name;
        QByteArray contents;
        QString target; // the configured history URL
        bool shown;
    } cases[] = {
        {"as written", written, QStringLiteral("/history.json"), true},
        {"one byte of the data changed", withEnvelope("data", tamperedData.toBase64().toStdString()),
         QStringLiteral("/history.json"), false},
        {"data not base64", withEnvelope("data", "%%%"), QStringLiteral("/history.json"), false},
        {"another source", written, QStringLiteral("/other.json"), false},
        {"source with a query", written, QStringLiteral("/history.json?x=1"), false},
        {"source with a trailing slash", written, QStringLiteral("/history.json/"), false},
        {"no signature", QByteArray::fromStdString([&] {
             Json changed = envelope;
             changed.erase("signature");
             return changed.dump();
         }()),
         QStringLiteral("/history.json"), false},
        {"not JSON", written.left(written.size() / 2), QStringLiteral("/history.json"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(QStringLiteral("cache-case"), c.contents);
        // QFile::copy does not overwrite, so the previous case's file has to go first.
        QFile::remove(cacheFile);
        ASSERT_TRUE(QFile::copy(folder->filePath(QStringLiteral("cache-case")), cacheFile));
        // A store built by hand, because the target changes from case to case while the cache file
        // stays the same.
        EXPECT_EQ(ReleaseHistoryStore(configuration(c.target), cacheFile).cachedHistory().has_value(), c.shown);
        EXPECT_EQ(cacheBytes(), c.contents); // never repaired or deleted
    }

    // Signed with a key that this build no longer trusts.
    UpdateConfiguration rotated = configuration(QStringLiteral("/history.json"));
    // The other name puts this key in a file of its own, so the suite's signer keeps its key for
    // later tests.
    rotated.publicKey = HistorySigner(folder->path(), QStringLiteral("rotated")).publicKey();
    EXPECT_FALSE(ReleaseHistoryStore(rotated, cacheFile).cachedHistory());

    // A missing file gives the same answer as one that does not verify: no history, and no
    // exception.
    ASSERT_TRUE(QFile::remove(cacheFile));
    EXPECT_FALSE(store().cachedHistory());
}

TEST_F(ReleaseHistoryStoreTest, AReadOnlyCacheFolderFailsTheRefreshAndKeepsTheOldCache)
{
    const ReleaseHistoryStore history = store();
    setRoutes(publish(QStringLiteral("/history.json"), historyDocument({releaseJson(1)})));
    // This first refresh has to succeed while the folder is still writable: it creates the folder
    // and the cache that must survive.
    ASSERT_EQ(refresh(history), StoreOutcome(std::vector<std::int64_t>{1}));
    const QByteArray before = cacheBytes();
    const QString cacheFolder = QFileInfo(history.cacheFile()).absolutePath();
    const QByteArray folderPath = QFile::encodeName(cacheFolder);
    // Without the write bit no file can be created, renamed or removed in the folder, though the
    // cache in it stays readable.
    ASSERT_EQ(::chmod(folderPath.constData(), 0555), 0);

    setRoutes(publish(QStringLiteral("/history.json"), historyDocument({releaseJson(1), releaseJson(2)})));
    // The superuser writes anywhere: then the refresh writes as another user
    // who owns the folder and may reach it.
    const bool root = ::geteuid() == 0;
    // The parent folders whose modes are changed below, with their old modes, so that they can be
    // put back.
    std::vector<std::pair<QByteArray, mode_t>> opened;
    if (root) {
        ASSERT_EQ(::chown(folderPath.constData(), 65534, 65534), 0);
        // Climbs from the cache folder to the root. A parent that others may not pass through
        // would stop the other user before the cache folder, and the refresh would fail for the
        // wrong reason.
        for (QDir up(cacheFolder); up.cdUp();) {
            const QByteArray path = QFile::encodeName(up.absolutePath());
            struct stat info = {};
            if (::stat(path.constData(), &info) == 0 && (info.st_mode & S_IXOTH) == 0) {
                // Only folders that lack the bit are changed and noted: a parent with mode 0700
                // becomes 0701 and later 0700 again.
                opened.emplace_back(path, info.st_mode & 07777);
                ::chmod(path.constData(), (info.st_mode & 07777) | S_IXOTH);
            }
            if (up.isRoot())
                break;
        }
        // Group root would meet the folders' group bits, not the others' bits.
        ::setfsgid(65534);
        ::setfsuid(65534);
    }
    // Keeps the outcome without asserting on it yet: a fatal assertion here would leave the test
    // with the changed identity and modes still in place.
    const StoreOutcome outcome = refresh(history);
    // The identity returns before the modes, because Linux withholds the right to change other
    // users' files while the file-system user is not 0. The write bit is restored last, for root
    // and other users alike, so that the temporary folder can be cleared.
    if (root) {
        ::setfsuid(0);
        ::setfsgid(0);
        for (const auto &[path, mode] : opened)
            ::chmod(path.constData(), mode);
        ::chown(folderPath.constData(), 0, 0);
    }
    ::chmod(folderPath.constData(), 0755);
    // The newer history is served with a valid signature, so what fails is writing the cache, and
    // the refresh reports that instead of returning the history.
    EXPECT_EQ(outcome, StoreOutcome(FileSystemFailure{})) << describeStore(outcome);
    EXPECT_EQ(cacheBytes(), before);
    ASSERT_TRUE(history.cachedHistory());
    EXPECT_EQ(storeBuilds(*history.cachedHistory()), (std::vector<std::int64_t>{1}));
}

TEST(ReleaseHistoryStoreDefaults, TheCacheLivesInTheUsersCacheFolder)
{
    // The expected path is built from this variable, so the test needs an environment that sets it
    // and stops here when it is empty.
    const QString caches = qEnvironmentVariable("XDG_CACHE_HOME");
    ASSERT_FALSE(caches.isEmpty());
    EXPECT_EQ(ReleaseHistoryStore::defaultCacheFile(), caches + QStringLiteral("/Quillmote/Updates/history-cache.json"));
    // Leaving out the second constructor argument selects the default file.
    EXPECT_EQ(ReleaseHistoryStore(UpdateConfiguration{}).cacheFile(), ReleaseHistoryStore::defaultCacheFile());
}

} // namespace
} // namespace updates
