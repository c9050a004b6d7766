#pragma once

// A coordinator over a real user defaults file in a temporary folder and a
// recorder with its state file, both of which survive a relaunch.
#include "app/analytics/tests/UsageRecorderTesting.h"
#include "app/onboarding/OnboardingCoordinator.h"

#include "platform/UserDefaults.h"
#include "tests/support/TemporaryDirectory.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace onboarding::testing {

struct SavedFrames final : CaptureState
{
    bool saved = false;
    bool hasLastSavedFrame() const override { return saved; }
};

// What the sheet, its buttons and the capture coordinator do to the coordinator.
enum class Act {
    start,
    resume,
    getStarted,
    continueChrome,
    continueSafari,
    continueEither,
    back,
    finishReady,
    finishNotReady,
    saveFrame,
    finish,
    shown,    // the sheet reports its route with the application active
    resigned, // the application resigns active
    hidden,   // the sheet disappears
    relaunch,
};

class OnboardingFixture : public ::testing::Test
{
protected:
    analytics::testing::RecorderHarness usage;
    testsupport::TemporaryDirectory folder;
    QString defaultsPath = folder.filePath(QStringLiteral("Quillmote/defaults.json"));
    SavedFrames capture;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<OnboardingCoordinator> coordinator;
    ino_t seededInode = 0;

    OnboardingFixture() { launch(); }
    ~OnboardingFixture() override
    {
        coordinator.reset();
        defaults.reset();
    }

    // Stores the values as an earlier run would have, then launches over them.
    void seed(const QVariantMap &values)
    {
        coordinator.reset();
        defaults.reset();
        {
            platform::UserDefaults writer(defaultsPath);
            for (auto it = values.begin(); it != values.end(); ++it)
                writer.setValue(it.key(), it.value());
            writer.flush();
        }
        seededInode = inode();
        launch();
    }

    // A new process: new defaults, recorder and coordinator over the same files.
    void relaunch()
    {
        coordinator.reset();
        defaults->flush();
        defaults.reset();
        usage.relaunch();
        capture.saved = false;
        launch();
    }

    void act(Act action)
    {
        using analytics::UsageBrowser;
        switch (action) {
        case Act::start: coordinator->start(); break;
        case Act::resume: coordinator->resume(); break;
        case Act::getStarted: coordinator->continueFromWelcome(); break;
        case Act::continueChrome: coordinator->continueFromBrowser(UsageBrowser::chrome); break;
        case Act::continueSafari: coordinator->continueFromBrowser(UsageBrowser::safari); break;
        case Act::continueEither: coordinator->continueFromBrowser(UsageBrowser::unknown); break;
        case Act::back: coordinator->returnToBrowser(); break;
        case Act::finishReady: coordinator->finishSetup(true); break;
        case Act::finishNotReady: coordinator->finishSetup(false); break;
        case Act::saveFrame:
            capture.saved = true;
            coordinator->didSaveFrame(usage.recorder->beginOperation(analytics::UsageEntry::globalShortcut));
            break;
        case Act::finish: coordinator->finish(); break;
        case Act::shown: coordinator->reportVisibleStep(true); break;
        case Act::resigned: coordinator->reportVisibleStep(false); break;
        case Act::hidden: coordinator->usageStepVisible(std::nullopt); break;
        case Act::relaunch: relaunch(); break;
        }
    }

    void play(const std::vector<Act> &actions)
    {
        for (const Act a : actions)
            act(a);
    }

    // The file's contents, written out first.
    QJsonObject stored()
    {
        defaults->flush();
        QFile file(defaultsPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Whether the file was written since it was seeded (an atomic write replaces it).
    bool rewritten()
    {
        defaults->flush();
        return inode() != seededInode;
    }

    // The setup events recorded so far, as "name key=value …" without the flow id.
    std::vector<std::string> setupEvents() const
    {
        std::vector<std::string> result;
        for (const auto &e : usage.recorded()) {
            if (!e.event_name.starts_with("setup_"))
                continue;
            std::string line = e.event_name;
            for (const char *key : {"mode", "step", "browser", "completion"})
                if (const auto it = e.properties.find(key); it != e.properties.end())
                    line += std::string(" ") + key + "=" + it->second.string();
            result.push_back(line);
        }
        return result;
    }

    // The flow id of each setup event, "-" where it has none.
    std::vector<std::string> setupFlows() const
    {
        std::vector<std::string> result;
        for (const auto &e : usage.recorded()) {
            if (!e.event_name.starts_with("setup_"))
                continue;
            const auto it = e.properties.find("flow_id");
            result.push_back(it == e.properties.end() ? "-" : it->second.string());
        }
        return result;
    }

private:
    void launch()
    {
        defaults = std::make_unique<platform::UserDefaults>(defaultsPath);
        coordinator = std::make_unique<OnboardingCoordinator>(*defaults, *usage.recorder);
        coordinator->setCaptureState(&capture);
    }

    ino_t inode() const
    {
        struct stat info {};
        if (::stat(QFile::encodeName(defaultsPath).constData(), &info) != 0)
            return 0;
        return info.st_ino;
    }
};

} // namespace onboarding::testing
