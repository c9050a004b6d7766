// The links of the General and About pages, clicked with a fake xdg-open
// first on PATH that logs its arguments: only https links ever reach it.
#include "app/settings/ui/AboutSettings.h"
#include "app/settings/ui/GeneralSettings.h"
#include "app/settings/ui/SettingsWebLink.h"

#include "app/preferences/LoginItemService.h"
#include "app/settings/tests/SettingsTestBundle.h"
#include "tests/support/TemporaryDirectory.h"

#include <QFile>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Keeps the machine's own login items out of the test: the status is fixed, and both changes
// return nullopt without doing anything.
class WebLinkNoLogin : public preferences::LoginItemBackend
{
public:
    preferences::LoginItemStatus status() const override { return preferences::LoginItemStatus::notRegistered; }
    std::optional<QString> registerItem() override { return std::nullopt; }
    std::optional<QString> unregisterItem() override { return std::nullopt; }
};

class WebLinks : public testing::Test
{
protected:
    // The old PATH is read in the initializer list, before the body changes it, so the destructor
    // can put it back. That happens while dir still exists, as members go after the destructor
    // body.
    WebLinks() : m_path(qgetenv("PATH"))
    {
        QDir().mkpath(dir.filePath(QStringLiteral("bin")));
        QFile script(dir.filePath(QStringLiteral("bin/xdg-open")));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // Writes one line per argument and appends, so several clicks add up in one log. The link
        // is an argument of printf and not its format, which keeps the percent sign in a%20b
        // intact. The log path stands in single quotes and so must not contain one.
        script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log().toUtf8() + "'; done\n");
        script.close();
        // A PATH lookup passes over a file that is not executable. The script is closed first
        // because Linux refuses to run a file still open for writing.
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("bin"))) + ':' + m_path);
    }
    ~WebLinks() override { qputenv("PATH", m_path); }

    QString log() const { return dir.filePath(QStringLiteral("opened.log")); }
    // A missing log means that nothing was opened and gives an empty list. Skipping empty parts
    // drops the piece after the last newline, so two logged lines give two entries and not three.
    QStringList opened() const
    {
        QFile file(log());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    testsupport::TemporaryDirectory dir;

private:
    QByteArray m_path;
};

TEST_F(WebLinks, OnlyHttpsLinksReachTheDesktop)
{
    // Refused before anything starts.
    for (const char *url : {"http://quillmote.app/privacy", "file:///etc/passwd", "javascript:alert(1)",
                            "https:///nohost", "https://bank.app@evil.app/", "mailto:help@quillmote.app",
                            "-h", "--help"})
        EXPECT_FALSE(settings::ui::openSettingsWebLink(QUrl(QString::fromUtf8(url)))) << url;

    // Every link on both pages, from a configuration that mixes in links that are not public.
    const platform::Bundle bundle = settingstest::makeBundle(
        dir.filePath(QStringLiteral("bundle")), json::object(),
        settingstest::bridgeConfigurationText({{"supportURL", "https://quillmote.app/help?topic=a%20b"},
                                               {"privacyURL", "https://quillmote.app/privacy"},
                                               {"downloadURL", "http://quillmote.app/download"},
                                               {"storeURL", "file:///etc/passwd"}}));
    settings::ui::SettingsContext context;
    // Only the address is stored, so bundle has to outlive both pages; being declared before them,
    // it is destroyed after them.
    context.bundle = &bundle;
    context.loginItemBackend = [] { return std::make_unique<WebLinkNoLogin>(); };
    settings::ui::GeneralSettings general(context);
    settings::ui::AboutSettings about(context);
    int clicked = 0;
    for (QWidget *page : {static_cast<QWidget *>(&general), static_cast<QWidget *>(&about)})
        for (QPushButton *button : page->findChildren<QPushButton *>())
            if (button->objectName().endsWith(QStringLiteral(".link"))) {
                button->click();
                ++clicked;
            }
    // The privacy link counts once on each page and support once, which makes three. The http
    // download link and the file store link must not add a button.
    EXPECT_EQ(clicked, 3) << "General's policy, About's support and privacy";

    const QStringList expected{QStringLiteral("https://quillmote.app/help?topic=a%20b"),
                               QStringLiteral("https://quillmote.app/privacy"),
                               QStringLiteral("https://quillmote.app/privacy")};
    // The fake runs as a separate process, so the log fills some time after the clicks. Waiting
    // for at least three lines lets a surplus through to the exact comparison below instead of
    // timing out here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened().size() >= expected.size(); }, 10000)) << opened().join(QLatin1Char(' ')).toStdString();
    QTest::qWait(300); // nothing more arrives
    QStringList got = opened();
    // Separate processes may append in any order, so both lists are sorted. Duplicates stay, and
    // the privacy link must appear twice.
    got.sort();
    QStringList want = expected;
    want.sort();
    EXPECT_EQ(got, want);
    for (const QString &line : got)
        EXPECT_TRUE(line.startsWith(QStringLiteral("https://"))) << line.toStdString();
}

} // namespace
