/*
 * Sends requests to a RegistrationService that works on a made-up installation in a temporary
 * folder, and compares the JSON replies and the folders left behind. Installation writes a bundle
 * that passes validation; a test or a refusal case then changes it before asking it for a service.
 * The refusal suite sends “check” and “ensure” to each spoiled installation and expects the same
 * sentence from both, with no configuration folder made.
 */
#include "registration-service/RegistrationService.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

using registration::RegistrationService;

// Goes into both the configuration file and the service's context, which have to agree. The
// WrongExtension case changes only the file.
constexpr const char *kServiceExtension = "kpgmlaihcbhdnoepfaahcgmkhmgjfbld";

void writeWithMode(const QString &path, const QByteArray &bytes, mode_t mode = 0644)
{
    // Makes the missing parent folders, so callers can write into the bundle in any order.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    // A new file's mode depends on the umask, and the service judges modes, so the exact one is
    // set here.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QByteArray json(const nlohmann::json &value)
{
    return QByteArray::fromStdString(value.dump());
}

// An installed bundle under <root>/prefix/lib/quillmote and a home folder.
class Installation
{
public:
    Installation()
    {
        m_bundlePath = m_root.filePath(QStringLiteral("prefix/lib/quillmote/Quillmote.app"));
        // Recording the bundle's own path is what makes it count as installed; BuildTreeBundle
        // leaves the record out and is refused.
        setInfo(m_bundlePath);
        writeWithMode(executable("Quillmote"), "#!/bin/sh\n", 0755);
        writeWithMode(executable("QuillmoteNativeHost"), "#!/bin/sh\n", 0755);
        // The part of appGroup before the first dot serves as the team. The NoTeam case uses
        // “group”, which has none, and gets the signature sentence.
        setConfiguration({{"hostName", "com.quillmote.capture"},
                          {"extensionID", kServiceExtension},
                          {"appGroup", "QMTDEVTEAM.com.quillmote"}});
        // The .config folder is left out on purpose: if it exists later, a request has written
        // something.
        QDir().mkpath(home());
    }

    QString root() const { return m_root.path(); }
    QString home() const { return m_root.filePath(QStringLiteral("home")); }
    QString config() const { return home() + QStringLiteral("/.config"); }
    QString executable(const char *name) const
    {
        return m_bundlePath + QStringLiteral("/Contents/MacOS/") + QLatin1String(name);
    }
    // An empty value leaves the location key out altogether, instead of writing an empty one.
    void setInfo(const std::optional<QString> &location)
    {
        nlohmann::json info{{"CFBundleIdentifier", "com.quillmote.ui-preview"}, {"CFBundleExecutable", "Quillmote"}};
        if (location)
            info["QuillmoteInstalledLocation"] = location->toStdString();
        writeWithMode(m_bundlePath + QStringLiteral("/Contents/Info.json"), json(info));
    }
    // Takes the bytes as they are, so a test can write a file without the usual keys, such as
    // “{}”.
    void setConfiguration(const QByteArray &bytes)
    {
        writeWithMode(m_bundlePath + QStringLiteral("/Contents/Resources/BridgeConfiguration.json"), bytes);
    }
    void setConfiguration(const nlohmann::json &configuration) { setConfiguration(json(configuration)); }

    RegistrationService service(const QString &bundlePath = {}) const
    {
        // An empty path means the installation's own bundle; a case passes another to reach it
        // through a link.
        auto bundle = platform::Bundle::at(bundlePath.isEmpty() ? m_bundlePath : bundlePath);
        EXPECT_TRUE(bundle);
        // The context is filled in by hand, not read from the process, so the tests stay out of
        // the real user's home folder. The values follow the order of Context's fields.
        return RegistrationService({*bundle, ::getuid(), home().toStdString(), config().toStdString(), kServiceExtension});
    }

private:
    testsupport::TemporaryDirectory m_root;
    QString m_bundlePath;
};

TEST(RegistrationService, ChecksWithoutWritingAndEnsuresEveryBrowserFolder)
{
    const Installation installation;
    const auto service = installation.service();
    // The whole reply is compared, so “not installed” must come with a null error and no further
    // keys.
    EXPECT_EQ(service.handle({{"op", "check"}}), (nlohmann::json{{"current", false}, {"error", nullptr}}));
    EXPECT_FALSE(QFileInfo::exists(installation.config()));

    EXPECT_EQ(service.handle({{"op", "ensure"}}), (nlohmann::json{{"current", true}, {"error", nullptr}}));
    for (const char *browser : {"google-chrome", "chromium"}) {
        const QString manifest =
            installation.config() + QLatin1Char('/') + QLatin1String(browser) + QStringLiteral("/NativeMessagingHosts/com.quillmote.capture.json");
        EXPECT_TRUE(QFileInfo(manifest).isFile()) << browser;
    }
    EXPECT_EQ(service.handle({{"op", "check"}})["current"], true);

    // One stale folder makes the whole check stale.
    QFile::remove(installation.config() + QStringLiteral("/chromium/NativeMessagingHosts/com.quillmote.capture.json"));
    // The same service object notices the removed file, so a request looks at the disk again and
    // does not repeat its earlier answer.
    EXPECT_EQ(service.handle({{"op", "check"}})["current"], false);
}

TEST(RegistrationService, AnUnknownRequestIsAnswered)
{
    const Installation installation;
    // An operation other than “check” and “ensure” gets an ordinary reply with an error record;
    // nothing is thrown to the caller.
    const auto reply = installation.service().handle({{"op", "install"}});
    EXPECT_EQ(reply["current"], false);
    EXPECT_EQ(reply["error"]["message"], "Chrome setup service is unavailable.");
}

// An installation that must not be registered, by case: the reply is the
// refusal's sentence and nothing is created.
struct ServiceRefusalCase
{
    const char *name;
    std::function<QString(Installation &)> prepare; // the bundle path to use, or empty
    const char *message;
};

// Shows a case by its name when GoogleTest prints it.
void PrintTo(const ServiceRefusalCase &value, std::ostream *out)
{
    *out << value.name;
}

class RegistrationRefusals : public testing::TestWithParam<ServiceRefusalCase>
{
};

TEST_P(RegistrationRefusals, AnswerTheSentenceAndTouchNothing)
{
    Installation installation;
    // The preparation has to come before the service is built, since it may change the bundle and
    // decides which path is used.
    const QString bundlePath = GetParam().prepare(installation);
    for (const char *op : {"check", "ensure"}) {
        const auto reply = installation.service(bundlePath).handle({{"op", op}});
        EXPECT_EQ(reply["current"], false);
        ASSERT_TRUE(reply["error"].is_object()) << reply.dump();
        EXPECT_EQ(reply["error"]["message"], GetParam().message) << reply.dump();
    }
    // Looked at after both operations, so it also proves that “ensure” was refused before it made
    // a folder.
    EXPECT_FALSE(QFileInfo::exists(installation.config()));
}

// The replies must match these sentences exactly, curly apostrophes included.
const char *const kMove = "Install Quillmote, then open the installed copy.";
const char *const kPublic = "This build cannot configure the public Chrome connection.";
const char *const kHelperMissing = "Quillmote’s Chrome helper is missing. Reinstall Quillmote.";
const char *const kHelperUnverified = "Quillmote’s Chrome helper could not be verified. Reinstall Quillmote.";
const char *const kSignature = "Quillmote’s signature could not be verified. Reinstall Quillmote.";

// Starts from the same three values as a valid installation and replaces or adds one. “hostName”
// is replaced, while “developmentDirectory” and “storeURL” are added.
nlohmann::json configurationWith(const char *key, const nlohmann::json &value)
{
    nlohmann::json configuration{{"hostName", "com.quillmote.capture"},
                                 {"extensionID", kServiceExtension},
                                 {"appGroup", "QMTDEVTEAM.com.quillmote"}};
    configuration[key] = value;
    return configuration;
}

// Each case departs from the valid installation in one respect, so the sentence in the reply can
// be traced to it. The names become parts of test names and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationRefusals,
    testing::Values(
        ServiceRefusalCase{"BuildTreeBundle", [](Installation &i) { i.setInfo(std::nullopt); return QString(); }, kMove},
        ServiceRefusalCase{"RecordedElsewhere",
                    [](Installation &i) { i.setInfo(QStringLiteral("/opt/quillmote/lib/quillmote/Quillmote.app")); return QString(); },
                    kMove},
        ServiceRefusalCase{"ReachedThroughALink",
                    [](Installation &i) {
                        // The link is also recorded as the installed location, so the path used
                        // and the path recorded are the same text. That leaves the link itself as
                        // the reason to refuse.
                        const QString link = i.root() + QStringLiteral("/Quillmote.app");
                        QFile::link(i.root() + QStringLiteral("/prefix/lib/quillmote/Quillmote.app"), link);
                        i.setInfo(link);
                        return link;
                    },
                    kMove},
        ServiceRefusalCase{"DevelopmentConfiguration",
                    [](Installation &i) { i.setConfiguration(configurationWith("developmentDirectory", "/tmp/x")); return QString(); },
                    kPublic},
        ServiceRefusalCase{"WrongHost",
                    [](Installation &i) { i.setConfiguration(configurationWith("hostName", "com.quillmote.capture.dev")); return QString(); },
                    kPublic},
        ServiceRefusalCase{"WrongExtension",
                    [](Installation &i) { i.setConfiguration(configurationWith("extensionID", "olhmljbngpkbepjhbdkbamfjokbpkppm")); return QString(); },
                    kPublic},
        ServiceRefusalCase{"EmptyConfiguration", [](Installation &i) { i.setConfiguration(QByteArray("{}")); return QString(); },
                    kPublic},
        ServiceRefusalCase{"NonTextValue",
                    [](Installation &i) { i.setConfiguration(configurationWith("storeURL", 5)); return QString(); },
                    "Quillmote’s bridge configuration is not in the correct format."},
        ServiceRefusalCase{"MissingHelper",
                    [](Installation &i) { QFile::remove(i.executable("QuillmoteNativeHost")); return QString(); },
                    kHelperMissing},
        ServiceRefusalCase{"SymlinkedHelper",
                    [](Installation &i) {
                        // The helper is moved out and linked back with its contents and mode 0755
                        // unchanged, so being a link is all that differs.
                        const QString real = i.root() + QStringLiteral("/QuillmoteNativeHost");
                        QFile::rename(i.executable("QuillmoteNativeHost"), real);
                        QFile::link(real, i.executable("QuillmoteNativeHost"));
                        return QString();
                    },
                    kHelperUnverified},
        ServiceRefusalCase{"WritableHelper",
                    [](Installation &i) {
                        ::chmod(QFile::encodeName(i.executable("QuillmoteNativeHost")).constData(), 0777);
                        // The mode 0777 set above lets the group and others write, unlike the 0755
                        // of a valid installation.
                        return QString();
                    },
                    kHelperUnverified},
        ServiceRefusalCase{"NoTeam",
                    [](Installation &i) { i.setConfiguration(configurationWith("appGroup", "group")); return QString(); },
                    kSignature},
        ServiceRefusalCase{"SymlinkedApplication",
                    [](Installation &i) {
                        QFile::remove(i.executable("Quillmote"));
                        // The target exists and can be run, so this is not a missing program. A
                        // linked application gets the signature sentence, where a linked helper
                        // gets the helper's.
                        QFile::link(QStringLiteral("/bin/sh"), i.executable("Quillmote"));
                        return QString();
                    },
                    kSignature}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
