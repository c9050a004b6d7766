/*
 * Tests how applications for frame files are found, listed and started from desktop entries. The
 * fixture points the XDG variables at temporary folders, a test writes entries and default lists
 * there, and a DesktopApplications object built on them answers by MIME type. Those answers are
 * compared with gio's, then passed through OpenWith, which filters files, orders applications and
 * starts one. A separate table expands Exec lines without touching the disk. The commands
 * desktop-file-validate, update-desktop-database and gio must be installed.
 */
#include "app/viewer/DesktopApplications.h"
#include "app/viewer/FrameOpenWith.h"

#include "tests/support/TemporaryDirectory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using viewer::DesktopApplication;
using viewer::DesktopApplications;
using viewer::DesktopLaunch;
namespace OpenWith = viewer::FrameOpenWith;

// Temporary XDG folders holding test desktop entries: the user's data folder,
// one system data folder (with the system's MIME database linked in, so that
// gio knows the types) and the configuration folders.
class DesktopFixture : public ::testing::Test
{
protected:
    testsupport::TemporaryDirectory root;
    QString data, system, config, configDirs;
    // The values the variables had before the test, by name, for TearDown to put back.
    QHash<QByteArray, QByteArray> saved;

    void SetUp() override
    {
        // Qt's MIME database reads its folders once per process: let it find
        // the real ones before XDG_DATA_DIRS points into this fixture's
        // temporary folder, which is gone when later tests ask for types.
        [[maybe_unused]] const QMimeType png = QMimeDatabase().mimeTypeForName(QStringLiteral("image/png"));
        data = root.filePath(QStringLiteral("data"));
        system = root.filePath(QStringLiteral("system"));
        config = root.filePath(QStringLiteral("config"));
        configDirs = root.filePath(QStringLiteral("config-dirs"));
        for (const QString &folder : {data + QStringLiteral("/applications"), system + QStringLiteral("/applications"),
                                      config, configDirs})
            QDir().mkpath(folder);
        QFile::link(QStringLiteral("/usr/share/mime"), system + QStringLiteral("/mime"));
        setEnv("XDG_DATA_HOME", data);
        setEnv("XDG_DATA_DIRS", system);
        setEnv("XDG_CONFIG_HOME", config);
        setEnv("XDG_CONFIG_DIRS", configDirs);
        // Desktop environments may have their own mimeapps.list, chosen by this variable. Emptying
        // it keeps the desktop of the machine that runs the tests from steering the defaults.
        setEnv("XDG_CURRENT_DESKTOP", QString());
    }

    void TearDown() override
    {
        // The environment belongs to the whole process, so later tests would look into the removed
        // folders if this were left out.
        for (auto it = saved.cbegin(); it != saved.cend(); ++it)
            qputenv(it.key().constData(), it.value());
    }

    void setEnv(const char *name, const QString &value)
    {
        // Call this once per variable in a test. A second call would save the test's own value
        // over the original one.
        saved.insert(name, qgetenv(name));
        qputenv(name, value.toUtf8());
    }

    // Writes an entry and has desktop-file-validate check it.
    QString entry(const QString &folder, const QString &id, const QString &body)
    {
        // The folder is a data folder such as data or system; entries live in its applications
        // subfolder, which SetUp has made.
        const QString path = folder + QStringLiteral("/applications/") + id;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The group header and the type are added here, so a body gives just the remaining keys.
        file.write(QByteArrayLiteral("[Desktop Entry]\nType=Application\n") + body.toUtf8());
        // The text must be on disk before another process reads the file.
        file.close();
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {path});
        EXPECT_TRUE(validate.waitForFinished(30000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
        return path;
    }

    // Writes an entry for an application that opens the given types, each followed by a semicolon.
    // The default command, true, takes the files and exits at once with success.
    QString app(const QString &folder, const QString &id, const QString &name, const QString &types,
                   const QString &exec = QStringLiteral("true %F"))
    {
        return entry(folder, id, QStringLiteral("Name=") + name + QStringLiteral("\nExec=") + exec +
                                     QStringLiteral("\nMimeType=") + types + QStringLiteral("\n"));
    }

    void write(const QString &path, const QByteArray &text)
    {
        // Opening for writing alone empties the file first, so writing an empty text wipes what an
        // earlier step left.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    struct GioAnswer
    {
        std::optional<QString> defaultID;
        // A set, because gio's order is not compared.
        QSet<QString> registered;
    };

    // What gio says about a type under the same folders.
    GioAnswer gio(const QString &type)
    {
        // gio finds the types of an application through the cache that update-desktop-database
        // writes. It must be rebuilt here, after the test's entries were written and before gio is
        // asked.
        for (const QString &folder : {data, system}) {
            QProcess index;
            index.start(QStringLiteral("update-desktop-database"), {folder + QStringLiteral("/applications")});
            EXPECT_TRUE(index.waitForFinished(30000));
        }
        QProcess process;
        // Taken from the running process, so gio sees the same XDG folders that SetUp put in
        // place.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The parsing below looks for English headings, which a translated gio would not print.
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("gio"), {QStringLiteral("mime"), type});
        EXPECT_TRUE(process.waitForFinished(30000));
        GioAnswer answer;
        // True while the lines under the "Registered applications" heading are read. The ids there
        // start with a tab; a line without one, such as the next heading, ends the section.
        bool inRegistered = false;
        for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            // The id follows the first colon and space: a line ending in ": a.desktop" gives
            // a.desktop. Without such a line defaultID stays nullopt.
            if (line.startsWith(QStringLiteral("Default application for")))
                answer.defaultID = line.section(QStringLiteral(": "), 1).trimmed();
            else if (line.startsWith(QStringLiteral("Registered applications")))
                inRegistered = true;
            else if (!line.startsWith(QLatin1Char('\t')))
                inRegistered = false;
            else if (inRegistered)
                answer.registered.insert(line.trimmed());
        }
        return answer;
    }

    QString image(const QString &name)
    {
        // A name ending in .png gets the PNG signature, and other names get the JPEG one. The
        // files hold nothing more, which is enough to tell the type but not to decode an image.
        const QString path = root.filePath(name);
        // The types come from the content: a PNG or a JPEG signature.
        write(path, name.endsWith(QStringLiteral(".png")) ? QByteArray("\x89PNG\r\n\x1a\n", 8)
                                                           : QByteArray("\xff\xd8\xff\xe0", 4));
        return path;
    }

    // Turns a list into ids with a star after a default, so one comparison covers the order, the
    // members and the mark.
    static QStringList ids(const QList<OpenWith::Application> &applications)
    {
        QStringList list;
        for (const OpenWith::Application &application : applications)
            list.append(application.id + (application.isDefault ? QStringLiteral("*") : QString()));
        return list;
    }
};

// Expected values come from gio at run time instead of being written down here. Each step replaces
// both default lists and compares the two image types.
TEST_F(DesktopFixture, defaultsAndCandidatesAgreeWithGio)
{
    app(data, QStringLiteral("org.test.Beta.desktop"), QStringLiteral("Beta"), QStringLiteral("image/png;image/jpeg;"));
    app(data, QStringLiteral("org.test.Alpha.desktop"), QStringLiteral("Alpha"), QStringLiteral("image/png;"));
    app(system, QStringLiteral("org.test.System.desktop"), QStringLiteral("System"), QStringLiteral("image/png;image/jpeg;"));
    // The user's copy hides the system's entry of the same id.
    app(system, QStringLiteral("org.test.Alpha.desktop"), QStringLiteral("Hidden Alpha"), QStringLiteral("image/jpeg;"));
    // A deleted entry hides the system one too.
    entry(data, QStringLiteral("org.test.Gone.desktop"), QStringLiteral("Name=Gone\nExec=true\nHidden=true\n"));
    app(system, QStringLiteral("org.test.Gone.desktop"), QStringLiteral("Gone"), QStringLiteral("image/png;"));
    // Not an image viewer at all.
    app(data, QStringLiteral("org.test.Text.desktop"), QStringLiteral("Text"), QStringLiteral("text/plain;"));

    struct Step
    {
        const char *name;
        QByteArray userList;
        QByteArray systemList;
    };
    // The steps change one rule at a time: a default set by the user, one that competes with the
    // system's, a first choice that has no entry, a type taken away from Alpha, and a type given
    // to Text, whose own entry names just text/plain.
    const Step steps[] = {
        {"noLists", {}, {}},
        {"userDefault", "[Default Applications]\nimage/png=org.test.System.desktop\n", {}},
        {"userDefaultBeatsSystem", "[Default Applications]\nimage/png=org.test.Beta.desktop\n",
         "[Default Applications]\nimage/png=org.test.System.desktop\n"},
        {"missingDefaultSkipped", "[Default Applications]\nimage/png=org.test.Missing.desktop;org.test.System.desktop;\n", {}},
        {"removedAssociation", "[Removed Associations]\nimage/png=org.test.Alpha.desktop;\n", {}},
        {"addedAssociation", "[Added Associations]\nimage/jpeg=org.test.Text.desktop;\n", {}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // Both lists are written at each step, empty ones too, so nothing from the step before
        // remains.
        write(config + QStringLiteral("/mimeapps.list"), step.userList);
        write(system + QStringLiteral("/applications/mimeapps.list"), step.systemList);
        // A new object per step starts without cached answers, so no reload is needed after the
        // lists change.
        DesktopApplications database;
        for (const QString &type : {QStringLiteral("image/png"), QStringLiteral("image/jpeg")}) {
            SCOPED_TRACE(type.toStdString());
            const GioAnswer expected = gio(type);
            QSet<QString> ours;
            for (const DesktopApplication &application : database.applicationsFor(type))
                ours.insert(application.id);
            // Compared as sets; the order of the offered applications is the subject of the next
            // test.
            EXPECT_EQ(ours, expected.registered);
            const auto fallback = database.defaultFor(type);
            // Both sides are optional, so the two must also agree that a type has no default.
            EXPECT_EQ(fallback ? std::optional(fallback->id) : std::nullopt, expected.defaultID);
        }
    }
}

TEST_F(DesktopFixture, listsWhatOpensEveryFileOnceAndInOrder)
{
    // The names are picked to expose a wrong sort. Plain text order would put "Viewer 10" before
    // "viewer 9", both by its capital and by its first digit. Two applications share a name, so
    // their paths must decide: w before z. Sorting by id alone would put w ahead of y.
    app(data, QStringLiteral("z.desktop"), QStringLiteral("Viewer 10"), QStringLiteral("image/png;image/jpeg;"));
    app(data, QStringLiteral("y.desktop"), QStringLiteral("viewer 9"), QStringLiteral("image/png;image/jpeg;"));
    app(data, QStringLiteral("x.desktop"), QStringLiteral("Pngonly"), QStringLiteral("image/png;"));
    app(data, QStringLiteral("w.desktop"), QStringLiteral("Viewer 10"), QStringLiteral("image/png;image/jpeg;"));
    const QString png = image(QStringLiteral("frame one.png"));
    const QString jpeg = image(QStringLiteral("frame#2.jpg"));
    const QString link = root.filePath(QStringLiteral("link.png"));
    QFile::link(png, link);

    write(config + QStringLiteral("/mimeapps.list"), "[Default Applications]\nimage/png=x.desktop\n");
    DesktopApplications database;
    // One PNG: its default first, then names in natural order, equal names by path.
    EXPECT_EQ(ids(OpenWith::applications({QUrl::fromLocalFile(png)}, database)),
              (QStringList{"x.desktop*", "y.desktop", "w.desktop", "z.desktop"}));
    // A file and a link to it are one file.
    EXPECT_EQ(OpenWith::availableFiles({QUrl::fromLocalFile(png), QUrl::fromLocalFile(link), QUrl::fromLocalFile(png)}),
              QStringList{png});
    // A default that cannot open the JPEG is left out; the defaults differ, so none is marked.
    EXPECT_EQ(ids(OpenWith::applications({QUrl::fromLocalFile(png), QUrl::fromLocalFile(jpeg)}, database)),
              (QStringList{"y.desktop", "w.desktop", "z.desktop"}));

    // Now both types have the same default, so z is marked and comes first even for the mixed
    // selection.
    write(config + QStringLiteral("/mimeapps.list"),
          "[Default Applications]\nimage/png=z.desktop\nimage/jpeg=z.desktop\n");
    // The object has answered for these types before, so it is told to read the changed list
    // instead of waiting for a change notice.
    database.reload();
    // The JPEG comes first this time, while the PNG did above; the order of the files does not
    // affect the list.
    EXPECT_EQ(ids(OpenWith::applications({QUrl::fromLocalFile(jpeg), QUrl::fromLocalFile(png)}, database)),
              (QStringList{"z.desktop*", "y.desktop", "w.desktop"}));

    // Nothing for a missing file, a folder, a remote URL or no files.
    for (const QList<QUrl> &bad : {QList<QUrl>{}, QList<QUrl>{QUrl::fromLocalFile(root.filePath(QStringLiteral("none.png")))},
                                   QList<QUrl>{QUrl::fromLocalFile(root.path())},
                                   QList<QUrl>{QUrl::fromLocalFile(png), QUrl(QStringLiteral("https://example.com/a.png"))}})
        EXPECT_TRUE(OpenWith::applications(bad, database).isEmpty());
}

// Goes through four outcomes with one offered application: no files, a launch that works, a launch
// that fails, and an application that has been removed. The recorded errors and launches are
// cleared in between, so a check does not see an earlier result.
TEST_F(DesktopFixture, openingSaysWhyItCannot)
{
    const QString entryPath = app(data, QStringLiteral("v.desktop"), QStringLiteral("Viewer"), QStringLiteral("image/png;"));
    const QString png = image(QStringLiteral("a.png"));
    DesktopApplications database;
    // Kept for the whole test, also after its entry is deleted. Opening therefore has to look the
    // application up again and cannot rely on this copy.
    const auto offered = OpenWith::applications({QUrl::fromLocalFile(png)}, database);
    ASSERT_EQ(offered.size(), 1);
    QStringList errors;
    QList<DesktopLaunch> launched;
    // Stands in for starting a process. nullopt reports success; a text is the reason for a
    // failure.
    const auto record = [&](const DesktopLaunch &launch) -> std::optional<QString> {
        launched.append(launch);
        return std::nullopt;
    };
    const auto onError = [&](const QString &sentence) { errors.append(sentence); };

    OpenWith::open({}, offered.first(), database, onError, record);
    EXPECT_EQ(errors, QStringList{"One or more frames are no longer available. Reconnect their folder and try again."});

    errors.clear();
    // The same file given twice must lead to one launch with one argument.
    OpenWith::open({QUrl::fromLocalFile(png), QUrl::fromLocalFile(png)}, offered.first(), database, onError, record);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(launched, (QList<DesktopLaunch>{{QStringLiteral("true"), {png}, {}}}));

    launched.clear();
    // The reason returned here appears in the final sentence after the application's name.
    const auto fail = [](const DesktopLaunch &) -> std::optional<QString> { return QStringLiteral("It broke."); };
    OpenWith::open({QUrl::fromLocalFile(png)}, offered.first(), database, onError, fail);
    // Lets queued events run, so that an error delivered through the event loop is also seen.
    QCoreApplication::processEvents();
    EXPECT_EQ(errors, QStringList{"Could not open frames in Viewer: It broke."});

    errors.clear();
    // The entry is deleted after the application was offered, as when it is uninstalled while the
    // menu is open. The sentence can still name Viewer because the offered copy holds the name.
    QFile::remove(entryPath);
    database.reload();
    OpenWith::open({QUrl::fromLocalFile(png)}, offered.first(), database, onError, record);
    EXPECT_EQ(errors, QStringList{"Viewer is no longer available to open these frames. Choose another application."});
    // The list was emptied before the failing launch, so this shows that no process was asked for
    // once the entry was gone.
    EXPECT_TRUE(launched.isEmpty());
}

TEST_F(DesktopFixture, aChangedFolderDropsTheCachedAnswers)
{
    DesktopApplications database;
    // This first question also makes the database hold an empty answer. Without it the later one
    // would read the folder for the first time and prove nothing about caching.
    EXPECT_TRUE(database.applicationsFor(QStringLiteral("image/png")).isEmpty());
    app(data, QStringLiteral("late.desktop"), QStringLiteral("Late"), QStringLiteral("image/png;"));
    const QDeadlineTimer deadline(30000);
    // No reload is called: the new entry has to be noticed by itself. The event loop must run for
    // such a notice to arrive, so each pass handles events for up to 50 ms, and the deadline ends
    // the wait after 30 s.
    while (database.applicationsFor(QStringLiteral("image/png")).isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(database.applicationsFor(QStringLiteral("image/png")).size(), 1);
}

struct ExecCase
{
    const char *name;
    QString exec;
    QStringList files;
    // One inner list per process to start, with the program first and its arguments after it.
    // nullopt means that the line cannot be used.
    std::optional<QList<QStringList>> launches;
};

void PrintTo(const ExecCase &c, std::ostream *out)
{
    *out << c.name;
}

class ExecLines : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecLines, expandIntoArgumentLists)
{
    const ExecCase &c = GetParam();
    // Filled by hand, so no entry file is needed. The name, the icon and the path are what %c, %i
    // and %k expand to.
    DesktopApplication application;
    application.name = QStringLiteral("Viewer");
    application.icon = QStringLiteral("viewer-icon");
    application.path = QStringLiteral("/apps/viewer.desktop");
    application.exec = c.exec;
    const auto launches = DesktopApplications::launches(application, c.files);
    // Must stop the test on a mismatch: below, both optionals are read on the understanding that
    // they hold a value.
    ASSERT_EQ(launches.has_value(), c.launches.has_value());
    if (!launches)
        return;
    QList<QStringList> lines;
    for (const DesktopLaunch &launch : *launches)
        lines.append(QStringList{launch.program} + launch.arguments);
    EXPECT_EQ(lines, *c.launches);
}

// A space shows whether a path is split into words; #, é and % show whether it is encoded in URLs
// and left alone as a plain path.
const QStringList twoFiles{QStringLiteral("/f/a b.png"), QStringLiteral("/f/#é%.png")};

// %F and %U put both files into one launch, while %f and %u give one launch per file, so two files
// make two. Without a field code the program starts once and gets no file. %i becomes two
// arguments, --icon and the icon's name. Inside double quotes a backslash before $ or a quotation
// mark is dropped, so \$(touch x) arrives as $(touch x). Single quotes have no special meaning and
// stay in the argument.
INSTANTIATE_TEST_SUITE_P(
    DesktopApplications, ExecLines,
    ::testing::Values(
        ExecCase{"fileList", "viewer --new %F", twoFiles, QList<QStringList>{{"viewer", "--new", "/f/a b.png", "/f/#é%.png"}}},
        ExecCase{"urlList", "viewer %U", twoFiles,
                 QList<QStringList>{{"viewer", "file:///f/a%20b.png", "file:///f/%23%C3%A9%25.png"}}},
        ExecCase{"oneFileEachLaunch", "viewer %f", twoFiles,
                 QList<QStringList>{{"viewer", "/f/a b.png"}, {"viewer", "/f/#é%.png"}}},
        ExecCase{"oneUrlEachLaunch", "viewer --url=%u", twoFiles,
                 QList<QStringList>{{"viewer", "--url=file:///f/a%20b.png"}, {"viewer", "--url=file:///f/%23%C3%A9%25.png"}}},
        ExecCase{"noFieldCode", "viewer", twoFiles, QList<QStringList>{{"viewer"}}},
        ExecCase{"percentNameIconAndLocation", "viewer 100%% %i %c %k %F", {"/f/a.png"},
                 QList<QStringList>{{"viewer", "100%", "--icon", "viewer-icon", "Viewer", "/apps/viewer.desktop", "/f/a.png"}}},
        ExecCase{"deprecatedCodesVanish", "viewer %d %n %F", {"/f/a.png"}, QList<QStringList>{{"viewer", "/f/a.png"}}},
        ExecCase{"quotesKeepShellWordsLiteral", "viewer \"a;b\" \"\\$(touch x)\" \"say \\\"hi\\\"\" 'single' %F", {"/f/a.png"},
                 QList<QStringList>{{"viewer", "a;b", "$(touch x)", "say \"hi\"", "'single'", "/f/a.png"}}},
        ExecCase{"quotedProgram", "\"/opt/my viewer/bin\" %F", {"/f/a.png"}, QList<QStringList>{{"/opt/my viewer/bin", "/f/a.png"}}},
        ExecCase{"unterminatedQuote", "viewer \"open %F", {"/f/a.png"}, std::nullopt},
        ExecCase{"emptyLine", "   ", {"/f/a.png"}, std::nullopt}),
    [](const ::testing::TestParamInfo<ExecCase> &info) { return std::string(info.param.name); });

// Follows the whole path from an entry on disk to a running process, and checks that its arguments
// arrive as written, without a shell reading them.
TEST_F(DesktopFixture, launchesARealProgramWithLiteralArguments)
{
    const QString output = root.filePath(QStringLiteral("arguments.txt"));
    const QString recorder = root.filePath(QStringLiteral("record"));
    // The script writes one argument per line to a side file and then renames it. The output file
    // thus appears complete, and the wait below cannot read half of it.
    write(recorder, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\" && mv \"$0.tmp\" \"" +
                        output.toUtf8() + "\"\n");
    // The script needs the execute permission before the entry can start it.
    QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // This file would be made if something ran the $(touch …) argument as a shell command, so it
    // must not exist at the end.
    const QString marker = root.filePath(QStringLiteral("ran-a-shell"));
    // An entry file escapes twice. Its string rule turns \\$ into \$, and the quoting rule of Exec
    // then turns that into $. The Exec table above writes one backslash because it sets the line
    // after the first of these rules.
    app(data, QStringLiteral("recorder.desktop"), QStringLiteral("Recorder"), QStringLiteral("image/png;"),
           recorder + QString::fromUtf8(" \"a;b\" \"\\\\$(touch ") + marker +
               QString::fromUtf8(")\" \"say \\\\\"hi\\\\\"\" %F"));
    const QString png = image(QStringLiteral("shot one.png"));
    DesktopApplications database;
    const auto offered = OpenWith::applications({QUrl::fromLocalFile(png)}, database);
    ASSERT_EQ(offered.size(), 1);
    QStringList errors;
    // No launcher is passed, unlike in the earlier test, so the default one starts a real process.
    OpenWith::open({QUrl::fromLocalFile(png)}, offered.first(), database,
                   [&](const QString &sentence) { errors.append(sentence); });
    const QDeadlineTimer deadline(30000);
    // The program runs on its own, so the test looks for its output every 20 ms, for at most 30 s.
    while (!QFile::exists(output) && !deadline.hasExpired())
        QThread::msleep(20);
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The line end after the last argument would give an empty part, which is skipped. The image
    // path has a space and must still come as one line.
    EXPECT_EQ(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{"a;b", "$(touch " + marker + ")", "say \"hi\"", png}));
    // Checked after the output was read, when the arguments had already been passed on, so an
    // expansion on the way would have left the file behind.
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_TRUE(errors.isEmpty());
}

} // namespace
