// The library session the Quillmote executable owns.
#include "app/library/LibrarySession.h"
#include "app/model/SampleLibrary.h"
#include "app/preferences/Preferences.h"
#include "app/shell/ui/AppLibrarySession.h"
#include "app/shell/ui/QuillmoteApp.h"

#include "platform/UserDefaults.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Each half uses a defaults file of its own, so nothing stored in the first can reach the second.
// The first saves an empty folder list and gets the sample library, not persistent; the second
// saves one folder and gets a persistent session.
TEST(AppLibrarySession, nothingConnectedShowsTheSampleLibrarySavedConnectionsTheUsersLibrary)
{
    testsupport::TemporaryDirectory directory;
    {
        platform::UserDefaults defaults(directory.filePath(QStringLiteral("empty.json")));
        defaults.setValue(QStringLiteral("connectedFolders"), QByteArray("[]"));
        // No folder has this id in either half, yet the outcomes differ: the sample session leaves
        // it stored, the persistent one replaces it.
        defaults.setValue(QStringLiteral("defaultCaptureFolderID"), QStringLiteral("gone"));
        preferences::Preferences preferences(defaults);
        // Declared after the defaults and the preferences it is built from, so it is destroyed
        // before them.
        const auto session = shell::createAppLibrarySession(defaults, preferences);
        EXPECT_FALSE(session->persistent());
        EXPECT_TRUE(session->awaitsUserLibrary()) << "the user's first own change makes it the user's library";
        EXPECT_EQ(session->frames().size(), model::SampleLibrary::frames().size());
        EXPECT_EQ(session->destination(), model::Destination::folder(QStringLiteral("interior")));
        EXPECT_FALSE(session->hasActiveWrites());
        // A session that restores nothing keeps the stored id as it is.
        EXPECT_EQ(preferences.defaultCaptureFolderID(), QStringLiteral("gone"));
    }
    {
        platform::UserDefaults defaults(directory.filePath(QStringLiteral("connected.json")));
        const QJsonArray folders{QJsonObject{{QStringLiteral("id"), QStringLiteral("alpha")},
                                             {QStringLiteral("name"), QStringLiteral("Alpha")},
                                             {QStringLiteral("bookmark"), QString()}}};
        defaults.setValue(QStringLiteral("connectedFolders"), QJsonDocument(folders).toJson(QJsonDocument::Compact));
        defaults.setValue(QStringLiteral("defaultCaptureFolderID"), QStringLiteral("gone"));
        preferences::Preferences preferences(defaults);
        const auto session = shell::createAppLibrarySession(defaults, preferences);
        EXPECT_TRUE(session->persistent());
        EXPECT_FALSE(session->awaitsUserLibrary());
        // Stops the test here on a mismatch, as at(1) below needs two entries. One folder was
        // saved, and it comes second, behind one that the session adds.
        ASSERT_EQ(session->folders().size(), 2);
        EXPECT_EQ(session->folders().at(1).id, QStringLiteral("alpha"));
        // The session's validated folder wins over the preference.
        EXPECT_EQ(preferences.defaultCaptureFolderID(), QStringLiteral("unsorted"));
    }
}

// Goes through the application object instead of the factory function, to show that the session it
// holds is set up the same way when nothing is connected.
TEST(AppLibrarySession, theApplicationOwnsOne)
{
    shell::QuillmoteApp app;
    // Nothing is connected in the test's fresh defaults: the sample library.
    EXPECT_FALSE(app.session().persistent());
    // Compares the whole folder list, not just its length.
    EXPECT_EQ(app.session().folders(), model::SampleLibrary::folders());
}

} // namespace
