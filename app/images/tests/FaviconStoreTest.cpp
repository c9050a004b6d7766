/*
 * Exercises the favicon store from the choice of URLs through decoding and downloading to its disk
 * folder. The decoding tests feed it generated images at and beyond its limits, some with the
 * process's memory measured. The server tests start a Python HTTP server as a child process, send
 * requests through the real downloader and then read the server's log to see what went over the
 * wire. Time for the retry rule comes from a clock the fixture moves by hand, while the
 * slow-transfer test waits in real time. The folder tests use fetch functions that answer at once,
 * so they need no server.
 */
#include "ImageFixtures.h"

#include "app/images/FaviconDownloader.h"
#include "app/images/FaviconStore.h"

#include "app/storage/LocalCache.h"

#include "platform/Json.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>

using namespace images;
using namespace imagetests;

namespace {

// Returns an optional because both parameters of candidates() are optional; the result holds a
// value even when the text is not a usable URL.
std::optional<QUrl> url(const char *text)
{
    return QUrl(QString::fromUtf8(text));
}

TEST(FaviconCandidates, PageIconFirstThenTheSiteIcon)
{
    // The site icon keeps the page's scheme, host and port but drops its path, query and fragment,
    // so port 8443 survives while "?v=1#t=3" does not.
    EXPECT_EQ(FaviconStore::candidates(url("https://cdn.example/i.png"),
                                       url("https://video.example:8443/watch/x?v=1#t=3")),
              (QList<QUrl>{QUrl("https://cdn.example/i.png"), QUrl("https://video.example:8443/favicon.ico")}));
    // The page's own icon is already the site icon here, so the list holds it once and it is not
    // tried twice.
    EXPECT_EQ(FaviconStore::candidates(url("http://a.example/favicon.ico"), url("http://a.example/page?q")),
              QList<QUrl>{QUrl("http://a.example/favicon.ico")});
    // Other schemes, user information and a missing host each rule a URL out. Each is tried both
    // as the page's icon and as the page itself, since a refused page must not yield a site icon
    // either.
    for (const char *refused : {"data:image/png;base64,AAAA", "file:///etc/passwd", "https://user@a.example/i.png",
                                "https://user:pw@a.example/i.png", "ftp://a.example/i.png", "https:///i.png"}) {
        EXPECT_EQ(FaviconStore::candidates(url(refused), std::nullopt), QList<QUrl>{}) << refused;
        EXPECT_EQ(FaviconStore::candidates(std::nullopt, url(refused)), QList<QUrl>{}) << refused;
    }
    EXPECT_TRUE(FaviconStore::candidates(std::nullopt, std::nullopt).isEmpty());
}

class FaviconDecodeTest : public testing::Test
{
protected:
    // The extension of the name selects the file format ImageMagick writes. The bytes are empty
    // when the image could not be made.
    QByteArray made(const QStringList &arguments, const QString &name)
    {
        const QString path = directory.filePath(name);
        return makeImage(arguments, path) ? readBytes(path) : QByteArray();
    }
    testsupport::TemporaryDirectory directory;
};

TEST_F(FaviconDecodeTest, LargeIconsComeBackAtFortyPixels)
{
    const auto icon = FaviconStore::decode(made({"-size", "256x256", "plasma:"}, "big.png"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size(), QSize(40, 40));
    // The longer side becomes 40 and the other follows the aspect ratio: 64 × 32 gives 40 × 20.
    const auto wide = FaviconStore::decode(made({"-size", "64x32", "xc:red"}, "wide.bmp"));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), QSize(40, 20));
    for (const char *name : {"i.ico", "i.gif", "i.jpg"})
        EXPECT_TRUE(FaviconStore::decode(made({"-size", "32x32", "xc:blue"}, name))) << name;
}

TEST_F(FaviconDecodeTest, RefusesForeignHugeAndOversizedData)
{
    // A canvas above 4096 pixels, and one declaring 65,535 × 65,535 in a few bytes.
    EXPECT_FALSE(FaviconStore::decode(made({"-size", "4097x8", "xc:red"}, "wide.gif")));
    QByteArray gif = made({"-size", "8x8", "xc:red"}, "small.gif");
    ASSERT_GT(gif.size(), 10);
    // Bytes 6 to 9 of a GIF hold the screen's width and height as two 16-bit numbers, so four 0xff
    // bytes declare 65,535 for both. The size check above keeps the replacement inside the header.
    gif.replace(6, 4, QByteArray("\xff\xff\xff\xff", 4));
    EXPECT_FALSE(FaviconStore::decode(gif));
    EXPECT_FALSE(FaviconStore::decode(made({"-size", "16x16", "xc:red"}, "i.tiff")));
    EXPECT_FALSE(FaviconStore::decode(QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>")));
    EXPECT_FALSE(FaviconStore::decode(QByteArray()));
    const QByteArray png = made({"-size", "16x16", "xc:red"}, "i.png");
    // Zeros after the end of the PNG change only the byte count, not the picture. That isolates
    // the limit: 524,288 bytes (512 KiB) still decode, and one byte more is refused.
    EXPECT_FALSE(FaviconStore::decode(png + QByteArray(524'289 - png.size(), '\0')));
    EXPECT_TRUE(FaviconStore::decode(png + QByteArray(524'288 - png.size(), '\0')));
}

// How far this process's peak resident memory rises above its current use
// while the work runs.
std::int64_t peakGrowth(const std::function<void()> &work)
{
    // Finds the line that starts with the field name and converts its figure from KiB to bytes; -1
    // when no line matches.
    const auto status = [](const char *field) {
        for (const QByteArray &line : readBytes("/proc/self/status").split('\n'))
            if (line.startsWith(field))
                return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong() * 1024;
        return -1LL;
    };
    // Writing "5" makes Linux reset the peak resident size to the current one. Without it the peak
    // of an earlier test would count as growth of this one.
    QFile reset("/proc/self/clear_refs");
    const bool cleared = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
    // QFile buffers the byte, so closing is what hands it to the kernel; this has to happen before
    // the first reading.
    reset.close();
    EXPECT_TRUE(cleared);
    const std::int64_t before = status("VmRSS:");
    work();
    return status("VmHWM:") - before;
}

// Icons declaring a canvas far beyond any icon, each small enough to download.
// A GIF frame larger than its small screen is cut to the screen.
TEST_F(FaviconDecodeTest, HugeCanvasesTakeNoMemoryForIt)
{
    // The ICO wraps a PNG of 5000 × 5000 zero pixels, which compress to a small file. Its image
    // data begins at offset 22, after a 6-byte header and one 16-byte directory entry. The two GIF
    // kinds put the huge size in different places: one in the screen with a 16-pixel frame, the
    // other in the frame with a 16-pixel screen.
    const QString script = QStringLiteral(
        "import struct, sys, zlib\n"
        "kind, out = sys.argv[1], sys.argv[2]\n"
        "def chunk(t, d):\n"
        "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)\n"
        "def png(w, h):\n"
        "    c = zlib.compressobj(9)\n"
        "    row = bytes(1 + 4 * w)\n"
        "    data = b''.join(c.compress(row) for _ in range(h)) + c.flush()\n"
        "    return (b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))\n"
        "            + chunk(b'IDAT', data) + chunk(b'IEND', b''))\n"
        "def gif(screen, frame):\n"
        "    return (b'GIF89a' + struct.pack('<HHBBB', screen, screen, 0, 0, 0)\n"
        "            + b',' + struct.pack('<HHHHB', 0, 0, frame, frame, 0x80) + bytes(6)\n"
        "            + bytes([2, 1, 0x2c, 0, 0x3b]))\n"
        "if kind == 'ico':\n"
        "    image = png(5000, 5000)\n"
        "    data = struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', 0, 0, 0, 0, 1, 32, len(image), 22) + image\n"
        "elif kind == 'gif-screen':\n"
        "    data = gif(65535, 16)\n"
        "else:\n"
        "    data = gif(16, 65535)\n"
        "open(out, 'wb').write(data)\n");
    const struct
    {
        const char *kind;
        // Whether an icon is expected. Only the GIF with a small screen gives one, because its
        // oversized frame is cut to 16 × 16.
        bool image;
    } cases[] = {{"ico", false}, {"gif-screen", false}, {"gif-frame", true}};
    for (const auto &[kind, image] : cases) {
        SCOPED_TRACE(kind);
        const QString path = directory.filePath(QString::fromLatin1(kind));
        ASSERT_TRUE(run("python3", {"-c", script, QString::fromLatin1(kind), path}));
        const QByteArray data = readBytes(path);
        // Keeps the file within the byte limit, so that a refusal below can only come from the
        // canvas and not from the length of the data.
        ASSERT_LE(data.size(), FaviconStore::largestIconData);
        std::optional<QImage> icon;
        const std::int64_t growth = peakGrowth([&] { icon = FaviconStore::decode(data); });
        EXPECT_EQ(icon.has_value(), image);
        if (icon) {
            EXPECT_EQ(icon->size(), QSize(16, 16));
        }
        // The bound is 32 MiB. The 5000 × 5000 PNG alone would take 100,000,000 bytes at four
        // bytes per pixel, so decoding it whole would fail here.
        EXPECT_LT(growth, 32 << 20);
    }
}

TEST_F(FaviconDecodeTest, EmbeddedDataIsUsedUpToItsLimit)
{
    const QByteArray png = made({"-size", "16x16", "xc:red"}, "i.png");
    // The fetch function always reports failure and no candidates are passed, so an image can only
    // come from the embedded bytes. Their limit is 16,384 bytes, far below that for downloads.
    FaviconStore store(directory.filePath("cache"), [](const QUrl &, auto done) { done(std::nullopt); });
    EXPECT_TRUE(testsupport::waitFor(store.image({}, png + QByteArray(16'384 - png.size(), '\0'))));
    EXPECT_FALSE(testsupport::waitFor(store.image({}, png + QByteArray(16'385 - png.size(), '\0'))));
}

// The store against a local HTTP server, through the real downloader.
class FaviconServerTest : public testing::Test
{
protected:
    // Virtual, so the TLS fixture can create its certificate first and then start the one server
    // itself.
    void SetUp() override { startServer({}); }
    // Starts the server; with a certificate and key it also listens for TLS.
    void startServer(const QStringList &tls)
    {
        icon = directory.filePath("icon.png");
        ASSERT_TRUE(makeImage({"-size", "64x64", "plasma:"}, icon));
        log = directory.filePath("requests.log");
        ASSERT_TRUE(startProcess(server, "python3", QStringList{QStringLiteral(FAVICON_SERVER), icon, log} + tls));
        port = readPort();
        ASSERT_GT(port, 0);
        if (!tls.isEmpty()) {
            securePort = readPort();
            ASSERT_GT(securePort, 0);
        }
    }
    // Blocks until a whole line has arrived, since a partial line could cut the number short.
    // Returns 0 when 30 seconds pass without output, when the process ends or when the line is no
    // number; the callers' assertions reject 0.
    int readPort()
    {
        while (!server.canReadLine())
            if (!server.waitForReadyRead(30000))
                return 0;
        return server.readLine().trimmed().toInt();
    }
    void TearDown() override
    {
        server.kill();
        server.waitForFinished();
    }
    QUrl at(const QString &path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)); }
    // Usable only after startServer() was given a certificate and key; until then the port is 0.
    QUrl secureAt(const QString &path) const
    {
        return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(securePort).arg(path));
    }
    // The logged requests of one path.
    std::vector<platform::json::Json> requests(const QString &path) const
    {
        std::vector<platform::json::Json> found;
        for (const QByteArray &line : readBytes(log).split('\n'))
            if (!line.isEmpty()) {
                // The log holds one JSON object per line, kept here in the order in which it was
                // written.
                auto entry = platform::json::parse(line.toStdString());
                if (QString::fromStdString(entry["path"].get<std::string>()) == path)
                    found.push_back(std::move(entry));
            }
        return found;
    }
    // Every store made by one test uses the same cache folder, so a second store finds the disk
    // copies of the first. The empty Fetch selects the real downloader, and the clock reads the
    // member below, so a test moves time by changing it.
    std::unique_ptr<FaviconStore> makeStore()
    {
        return std::make_unique<FaviconStore>(directory.filePath("cache"), FaviconStore::Fetch{}, [this] { return now; });
    }

    testsupport::TemporaryDirectory directory;
    QString icon;
    QString log;
    QProcess server;
    int port = 0;
    int securePort = 0;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

TEST_F(FaviconServerTest, DownloadsOnceWithPlainHeadersAndKeepsACopy)
{
    auto store = makeStore();
    // Both requests start before either is awaited, so the second meets a download still under way
    // and has to join it.
    auto first = store->image({at("/icon.png")});
    auto second = store->image({at("/icon.png")});
    const auto a = testsupport::waitFor(std::move(first));
    const auto b = testsupport::waitFor(std::move(second));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), QSize(40, 40));
    // Equal cache keys mean that both callers hold the same shared QImage data, not two separate
    // decodings of one response.
    EXPECT_EQ(a->cacheKey(), b->cacheKey());
    ASSERT_TRUE(testsupport::waitFor(store->image({at("/icon.png")})));
    auto logged = requests("/icon.png");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["headers"]["Accept"], FaviconDownloader::acceptHeader);

    // The server's cookie is never sent back, and no credentials go out.
    ASSERT_TRUE(testsupport::waitFor(store->image({at("/icon-again.png")})));
    logged = requests("/icon-again.png");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_FALSE(logged[0]["headers"].contains("Cookie"));
    EXPECT_FALSE(logged[0]["headers"].contains("Authorization"));

    // The copy is named by the digest of the full URL, and pngcheck confirms that it is a
    // well-formed PNG.
    const QString copy = store->directory() + "/" + storage::LocalCache::digest(at("/icon.png").toString()) + ".png";
    EXPECT_TRUE(run("pngcheck", {"-q", copy}));

    // A new launch shows it from the disk copy, without the network.
    store.reset();
    server.kill();
    server.waitForFinished();
    auto later = makeStore();
    const auto again = testsupport::waitFor(later->image({at("/icon.png")}));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), QSize(40, 40));
}

struct ResponseCase
{
    const char *name;
    const char *path;
    bool image;
};

void PrintTo(const ResponseCase &c, std::ostream *os)
{
    *os << c.name;
}

class FaviconResponseTest : public FaviconServerTest, public testing::WithParamInterface<ResponseCase>
{
};

// Each case gets its own fixture with a fresh cache folder and server, so no result can come from
// an earlier case.
TEST_P(FaviconResponseTest, GivesAnIconOnlyForAGoodResponse)
{
    auto store = makeStore();
    EXPECT_EQ(testsupport::waitFor(store->image({at(GetParam().path)})).has_value(), GetParam().image);
}

INSTANTIATE_TEST_SUITE_P(Responses, FaviconResponseTest,
                         testing::Values(ResponseCase{"ok", "/icon.png", true},
                                         ResponseCase{"notFoundWithImageBody", "/missing", false},
                                         ResponseCase{"serverError", "/server-error", false},
                                         ResponseCase{"exactlyTheLimit", "/exact", true},
                                         ResponseCase{"announcedTooLarge", "/announced-large", false},
                                         ResponseCase{"actuallyTooLarge", "/actual-large", false},
                                         ResponseCase{"redirected", "/redirect", true},
                                         ResponseCase{"notAnImage", "/nothing-here", false}),
                         [](const testing::TestParamInfo<ResponseCase> &info) { return info.param.name; });

// The same server over TLS, with a certificate for 127.0.0.1 that this process
// trusts.
class FaviconSecureServerTest : public FaviconServerTest
{
protected:
    void SetUp() override
    {
        const QString certificate = directory.filePath("server.crt");
        const QString key = directory.filePath("server.key");
        // Checking a certificate against an IP address relies on the subjectAltName entry, so the
        // address is given there as well as in the common name. The key is written without a
        // passphrase so that the server can load it unattended.
        ASSERT_TRUE(run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                                    "-out", certificate}));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        ASSERT_TRUE(configuration.addCaCertificates(certificate));
        // The default configuration applies to the whole process and has to be in place before the
        // first secure request is made.
        QSslConfiguration::setDefaultConfiguration(configuration);
        startServer({certificate, key});
    }
};

TEST_F(FaviconSecureServerTest, ARedirectFromHTTPSToPlainHTTPIsNotFollowed)
{
    auto store = makeStore();
    // Over TLS an icon, and a redirect that stays on TLS, arrive.
    EXPECT_TRUE(testsupport::waitFor(store->image({secureAt("/icon.png")})));
    EXPECT_TRUE(testsupport::waitFor(store->image({secureAt("/redirect")})));
    EXPECT_EQ(requests("/icon-redirected").size(), 1u);

    EXPECT_FALSE(testsupport::waitFor(store->image({secureAt("/to-http")})));
    EXPECT_EQ(requests("/to-http").size(), 1u);
    // Checks the log as well as the missing icon: the target of the redirect must never be
    // requested, which is stricter than discarding its answer.
    EXPECT_TRUE(requests("/icon-downgraded").empty());
}

TEST_F(FaviconServerTest, AFailedURLRestsForFiveMinutesWhileTheNextCandidateIsTried)
{
    auto store = makeStore();
    // The failure of the first candidate starts its rest, and the same call goes on to the second,
    // which succeeds.
    const auto icon = testsupport::waitFor(store->image({at("/missing"), at("/icon.png")}));
    EXPECT_TRUE(icon);
    EXPECT_FALSE(testsupport::waitFor(store->image({at("/missing")})));
    EXPECT_EQ(requests("/missing").size(), 1u);
    // The clock stands at 299 seconds after the failure, one short of the 300 in the rule, so the
    // log still shows a single request.
    now += std::chrono::seconds(299);
    EXPECT_FALSE(testsupport::waitFor(store->image({at("/missing")})));
    EXPECT_EQ(requests("/missing").size(), 1u);
    // Now 301 seconds have passed, so the URL is tried again and fails a second time.
    now += std::chrono::seconds(2);
    EXPECT_FALSE(testsupport::waitFor(store->image({at("/missing")})));
    EXPECT_EQ(requests("/missing").size(), 2u);
}

TEST_F(FaviconServerTest, AtMostFourLoadsRunAtOnce)
{
    auto store = makeStore();
    std::vector<QCoro::Task<std::optional<QImage>>> tasks;
    // All nine loads are requested before any is awaited, and each has its own URL, so they
    // compete for slots and cannot share a download.
    for (int i = 0; i < 9; ++i)
        tasks.push_back(store->image({at(QStringLiteral("/slow%1.png").arg(i))}));
    for (auto &task : tasks)
        EXPECT_TRUE(testsupport::waitFor(std::move(task)));
    // The server reports the highest number of requests it handled at once. A separate Python
    // process asks for it, because the store hands out only icons.
    const auto peak = run("python3", {"-c", "import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1]).read().decode())",
                                      at("/peak").toString()});
    ASSERT_TRUE(peak);
    EXPECT_LE(peak->trimmed().toInt(), 4);
    // The lower bound shows that loads do overlap; a store that loaded one icon at a time would
    // meet the upper bound too.
    EXPECT_GE(peak->trimmed().toInt(), 2);
}

// Real time: the transfer time-out ends a stalled body after 8 s, the abort a
// trickling one after 12 s. Both run at once. The transfer time-out runs on a
// coarse timer of the network stack, which may fire up to 5 % early.
TEST_F(FaviconServerTest, SlowTransfersEndInTime)
{
    FaviconDownloader downloader;
    std::atomic<int> finished = 0;
    // Both start with a value, so finding them empty later proves that the callback delivered
    // nothing.
    std::optional<QByteArray> stalled = QByteArray("x");
    std::optional<QByteArray> trickled = QByteArray("x");
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration stallTime{};
    std::chrono::steady_clock::duration trickleTime{};
    downloader.download(at("/stall"), [&](std::optional<QByteArray> data) {
        stalled = std::move(data);
        stallTime = std::chrono::steady_clock::now() - started;
        // Counted last, after the result and its time are stored, so that the waiting thread sees
        // both once the atomic count reaches 2.
        ++finished;
    });
    downloader.download(at("/trickle"), [&](std::optional<QByteArray> data) {
        trickled = std::move(data);
        trickleTime = std::chrono::steady_clock::now() - started;
        ++finished;
    });
    // This loop only sleeps and runs no event loop, so the callbacks have to arrive on another
    // thread. It gives up after 40 seconds.
    while (finished < 2 && std::chrono::steady_clock::now() - started < std::chrono::seconds(40))
        QThread::msleep(50);
    ASSERT_EQ(finished, 2);
    EXPECT_FALSE(stalled);
    EXPECT_FALSE(trickled);
    // 7,600 ms is 8 seconds less the 5 % by which the coarse timer may fire early.
    EXPECT_GE(stallTime, std::chrono::milliseconds(7600));
    EXPECT_GE(trickleTime, std::chrono::seconds(12));
}

TEST(FaviconFolder, KeepsTheNewestHundredTwentyEight)
{
    testsupport::TemporaryDirectory directory;
    const QString png = directory.filePath("i.png");
    ASSERT_TRUE(makeImage({"-size", "16x16", "xc:red"}, png));
    const QByteArray bytes = readBytes(png);
    FaviconStore store(directory.filePath("cache"), [bytes](const QUrl &, auto done) { done(bytes); });
    QDir().mkpath(store.directory());
    // With 127 old files the first download makes 128, which is exactly the limit and removes
    // nothing. The second would make 129, so one file has to go.
    for (int i = 0; i < 127; ++i) {
        const QString name = store.directory() + QStringLiteral("/old%1.png").arg(i);
        writeBytes(name, bytes);
        ASSERT_TRUE(run("touch", {"-d", QStringLiteral("2020-01-01 00:%1:00").arg(i % 60, 2, 10, QChar('0')), name}));
    }
    // old0, old60 and old120 share the minute 00:00. Moving old0 back a year makes it the single
    // oldest file, so the test knows which one must disappear.
    ASSERT_TRUE(run("touch", {"-d", "2019-01-01", store.directory() + "/old0.png"}));
    ASSERT_TRUE(testsupport::waitFor(store.image({QUrl("https://a.example/1.ico")})));
    EXPECT_EQ(QDir(store.directory()).entryList(QDir::Files).size(), 128);
    ASSERT_TRUE(testsupport::waitFor(store.image({QUrl("https://a.example/2.ico")})));
    EXPECT_EQ(QDir(store.directory()).entryList(QDir::Files).size(), 128);
    EXPECT_FALSE(QFileInfo::exists(store.directory() + "/old0.png"));
}

TEST(FaviconFolder, AnUndecodableCopyIsFetchedAgain)
{
    testsupport::TemporaryDirectory directory;
    const QString png = directory.filePath("i.png");
    ASSERT_TRUE(makeImage({"-size", "16x16", "xc:red"}, png));
    std::atomic<int> fetches = 0;
    const QUrl url("https://a.example/i.png");
    {
        FaviconStore store(directory.filePath("cache"), [&](const QUrl &, auto done) {
            ++fetches;
            done(readBytes(png));
        });
        ASSERT_TRUE(testsupport::waitFor(store.image({url})));
        // Overwrites the stored copy while keeping its name. The first store then goes out of
        // scope, so the second has no image in memory and must meet the damaged file.
        writeBytes(store.directory() + "/" + storage::LocalCache::digest(url.toString()) + ".png", "damaged");
    }
    FaviconStore store(directory.filePath("cache"), [&](const QUrl &, auto done) {
        ++fetches;
        done(readBytes(png));
    });
    ASSERT_TRUE(testsupport::waitFor(store.image({url})));
    // One fetch filled the cache and one replaced the damaged copy.
    EXPECT_EQ(fetches, 2);
}

} // namespace
