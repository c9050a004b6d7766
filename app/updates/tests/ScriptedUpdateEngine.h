#pragma once

// An update engine whose framework the test plays: it records every call of
// the controller and, on the test's word, reports to the controller what the
// framework adapter would (the offer, the download, the ready prompt...). The
// framework's replies are recorded so that a test sees each answered once.

#include "app/updates/UpdateController.h"

#include <QPointer>
#include <QStringList>

#include <optional>
#include <vector>

namespace updatestest {

using updates::UpdateController;

// The framework's choices for an offer or a ready installation.
enum class FrameworkChoice { skip = 0, install = 1, dismiss = 2 };

struct FrameworkLog
{
    QStringList calls;
    std::vector<FrameworkChoice> replies;
    int cancellations = 0;
    int retries = 0;
    std::vector<std::pair<bool, bool>> permissionReplies;
    std::optional<QString> beginError;
};

class ScriptedUpdateEngine final : public updates::UpdateEngine
{
public:
    ScriptedUpdateEngine(UpdateController &controller, FrameworkLog &log) : m_controller(&controller), m_log(log) {}

    std::optional<QString> begin() override
    {
        m_log.calls << QStringLiteral("begin");
        return m_log.beginError;
    }
    void setChecksAutomatically(bool checks) override
    {
        m_log.calls << QStringLiteral("checks=%1").arg(checks);
    }
    void setDownloadsAutomatically(bool downloads) override
    {
        m_log.calls << QStringLiteral("downloads=%1").arg(downloads);
    }
    void requestCheck() override { m_log.calls << QStringLiteral("requestCheck"); }
    void restartCycle() override { m_log.calls << QStringLiteral("restartCycle"); }
    void bringToFront() override { m_log.calls << QStringLiteral("bringToFront"); }
    void presentDeferredUpdate() override { m_log.calls << QStringLiteral("presentDeferredUpdate"); }

    // --- the framework's side ---

    void userCheckShown()
    {
        m_controller->setPhase(updates::UpdatePhase::checking);
        m_controller->setMessage(QStringLiteral("Checking for updates\u2026"));
        m_controller->cancelAction = cancellation();
    }
    // An offer; in the framework's installing stage it is ready at once.
    void updateFound(const QString &displayVersion, bool installingStage = false,
                     std::optional<QUrl> informationURL = std::nullopt)
    {
        m_controller->clearActions();
        m_controller->checked();
        m_controller->setAvailableBuild(displayVersion.toLongLong());
        m_controller->setAvailableVersion(displayVersion);
        m_controller->setInformationURL(informationURL);
        m_controller->setPhase(installingStage ? updates::UpdatePhase::ready : updates::UpdatePhase::available);
        m_controller->setMessage(informationURL ? QStringLiteral("This release requires a manual download. View the "
                                                                 "release information to continue.")
                                                : QStringLiteral("Quillmote %1 is available.").arg(displayVersion));
        if (!informationURL)
            m_controller->installAction = reply(FrameworkChoice::install);
    }
    void noUpdateFound()
    {
        m_controller->clearActions();
        m_controller->checked();
        m_controller->setPhase(updates::UpdatePhase::current);
        m_controller->setMessage(QStringLiteral("You\u2019re up to date!"));
    }
    void downloadStarted()
    {
        m_controller->setPhase(updates::UpdatePhase::downloading);
        m_controller->setMessage(QStringLiteral("Downloading update\u2026"));
        m_controller->cancelAction = cancellation();
        m_controller->setProgress(std::nullopt);
    }
    void extractionStarted()
    {
        m_controller->cancelAction = nullptr;
        m_controller->setPhase(updates::UpdatePhase::extracting);
        m_controller->setMessage(QStringLiteral("Verifying and preparing update\u2026"));
        m_controller->setProgress(std::nullopt);
    }
    void readyToInstall()
    {
        m_controller->setPhase(updates::UpdatePhase::ready);
        m_controller->setMessage(QStringLiteral("Ready to install. Quillmote will restart."));
        m_controller->setProgress(std::nullopt);
        m_controller->installAction = reply(FrameworkChoice::install);
        m_controller->cancelAction = reply(FrameworkChoice::skip);
    }
    void installing(bool terminated)
    {
        m_controller->setPhase(updates::UpdatePhase::installing);
        m_controller->setMessage(QStringLiteral("Installing update and restarting Quillmote\u2026"));
        if (!terminated)
            m_controller->installAction = [this] { ++m_log.retries; };
    }
    void installed()
    {
        m_controller->setMessage(QStringLiteral("Update installed."));
        m_controller->setPhase(updates::UpdatePhase::current);
    }
    void permissionRequested()
    {
        m_controller->setPermissionPending(true);
        m_controller->permissionReply = [this](bool checks, bool downloads) {
            m_log.permissionReplies.emplace_back(checks, checks && downloads);
        };
    }

private:
    UpdateController::Action reply(FrameworkChoice choice)
    {
        return [this, choice] { m_log.replies.push_back(choice); };
    }
    UpdateController::Action cancellation()
    {
        return [this] { ++m_log.cancellations; };
    }

    QPointer<UpdateController> m_controller;
    FrameworkLog &m_log;
};

} // namespace updatestest
