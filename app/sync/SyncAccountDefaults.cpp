// The parts of the sync account that reach the real server: the WebDAV
// connector and the standard services. Kept out of the unity batch so that
// the tests, which give their own server, do not link the WebDAV database.
#include "app/sync/FavoriteSyncSignIn.h"
#include "app/sync/SecretServiceKeyring.h"
#include "app/sync/SyncServer.h"
#include "app/sync/SyncSignInDriver.h"
#include "app/sync/WebDavFavoriteSyncAccount.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "platform/cloud/WebDavDatabase.h"

#include <QIODevice>
#include <QTextStream>

#include <termios.h>
#include <unistd.h>

namespace favoritesync {
namespace {

class WebDavSyncServerConnector final : public SyncServerConnector
{
public:
    QCoro::Task<void> probe(platform::cloud::WebDavOptions options) override
    {
        auto database = std::make_shared<platform::cloud::WebDavDatabase>(std::move(options));
        co_await database->probe();
    }

    std::shared_ptr<platform::cloud::Database> makeDatabase(platform::cloud::WebDavOptions options) override
    {
        return std::make_shared<platform::cloud::WebDavDatabase>(std::move(options));
    }
};

// Turns the terminal's echo off while the password is typed.
class TerminalEchoOff
{
public:
    TerminalEchoOff()
    {
        if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            m_active = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
        }
    }
    ~TerminalEchoOff()
    {
        if (m_active)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    }
    TerminalEchoOff(const TerminalEchoOff &) = delete;
    TerminalEchoOff &operator=(const TerminalEchoOff &) = delete;
    bool active() const { return m_active; }

private:
    termios m_saved {};
    bool m_active = false;
};

} // namespace

std::shared_ptr<SyncServerConnector> webDavSyncServerConnector()
{
    return std::make_shared<WebDavSyncServerConnector>();
}

FavoriteSyncAccountServices FavoriteSyncAccountServices::standard()
{
    return {&platform::UserDefaults::standard(), std::make_shared<SecretServiceKeyring>(),
            webDavSyncServerConnector()};
}

WebDavFavoriteSyncAccount::WebDavFavoriteSyncAccount()
    : WebDavFavoriteSyncAccount(platform::Bundle::main() ? platform::Bundle::main()->info() : nlohmann::json::object(),
                                FavoriteSyncAccountServices::standard())
{
}

int runSyncSignInDriver(const QStringList &arguments, QTextStream &in, QTextStream &out)
{
    FavoriteSyncSignIn signIn(FavoriteSyncAccountServices::standard());
    int status = 0;
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--sync-sign-in") && ::isatty(STDIN_FILENO)) {
        out << "Password: ";
        out.flush();
        QString line;
        {
            TerminalEchoOff echoOff;
            line = in.readLine();
            if (echoOff.active())
                out << '\n';
        }
        QTextStream typed(&line, QIODevice::ReadOnly);
        status = runSyncSignInDriver(arguments, typed, out, signIn);
        line.fill(QLatin1Char(' '));
    } else {
        status = runSyncSignInDriver(arguments, in, out, signIn);
    }
    // The process ends without the application's quit, which would write them.
    platform::UserDefaults::standard().flush();
    return status;
}

} // namespace favoritesync
