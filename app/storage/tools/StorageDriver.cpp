// quillmote-storage <command> …: drives the personal-state store from a shell.
//   favorite <key> <0|1>   set one favorite; prints the key after the commit
//   favorites              "key value counter device" for the current scope
//   export <file>          write a backup of the database
//   import <file>          merge a backup into the database
// and the file-operation and folder subcommands of FileOperationCommands.cpp
// and FolderCommands.cpp; "serve" (below) runs any of them in forked children.
#include "app/storage/PersonalStateError.h"
#include "app/storage/PersonalStateStore.h"
#include "app/storage/tools/DriverOutput.h"
#include "app/storage/tools/FileOperationCommands.h"
#include "app/storage/tools/FolderCommands.h"
#include "app/storage/tools/SqliteFaultPoints.h"

#include "platform/BlockingWait.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using storage::PersonalStateStore;

int usage()
{
    std::fputs("usage: quillmote-storage favorite <key> <0|1> | favorites | export <file> | import <file> | index <dir> --folder-id ID | watch <dir>\n", stderr);
    return 2;
}

int runCommand(const QStringList &arguments)
{
    if (const std::optional<int> handled = runFileOperationCommand(arguments))
        return *handled;
    if (const std::optional<int> handled = runFolderCommand(arguments))
        return *handled;
    PersonalStateStore &store = PersonalStateStore::shared();
    const QString command = arguments.value(0);
    if (command == QLatin1String("favorite") && arguments.size() == 3
        && (arguments[2] == QLatin1String("0") || arguments[2] == QLatin1String("1"))) {
        platform::blockingWait(store.setFavorites({{arguments[1], arguments[2] == QLatin1String("1")}}));
        printLine(arguments[1]);
        return 0;
    }
    if (command == QLatin1String("favorites") && arguments.size() == 1) {
        const QString scope = platform::blockingWait(store.activeScope());
        const auto favorites = platform::blockingWait(store.favorites(scope, std::nullopt));
        for (const storage::FavoriteRecord &record : favorites)
            printLine(record.key + QLatin1Char(' ') + QString::number(record.value ? 1 : 0) + QLatin1Char(' ')
                      + QString::number(record.version.counter) + QLatin1Char(' ') + record.version.device);
        return 0;
    }
    if (command == QLatin1String("export") && arguments.size() == 2) {
        platform::blockingWait(store.exportSnapshot(QFileInfo(arguments[1]).absoluteFilePath()));
        return 0;
    }
    if (command == QLatin1String("import") && arguments.size() == 2) {
        const storage::FavoriteMutation mutation = platform::blockingWait(store.importSnapshot(QFileInfo(arguments[1]).absoluteFilePath()));
        printLine(QStringLiteral("imported %1 favorites").arg(mutation.records.size()));
        return 0;
    }
    return usage();
}

int runDriver(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("QUILLMOTE_FILEOPS_KILL_AT_CALL"))
        installSqliteFaultPoints();
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    try {
        return runCommand(arguments);
    } catch (const storage::PersonalStateError &error) {
        std::fprintf(stderr, "%s\n", error.what());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    return 1;
}

// A served run's end: exit() tears down what the run made (its statics, the
// Qt globals it used) before this handler, which the child registers first;
// what was set up before the fork is the same for every run and left alone:
// unregistering the sanitizer's globals alone took a third of a run.
// ThreadSanitizer sets the status of a run with races at the exit: under it a
// run ends the ordinary way.
#if !defined(__SANITIZE_THREAD__)
#define QUILLMOTE_SERVED_RUN_QUICK_END
int servedStatus = 0;

void endServedRun()
{
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    ::_exit(servedStatus);
}
#endif

// quillmote-storage serve: runs commands in forked children of this process,
// for harnesses that run the driver hundreds of times; each child is a fresh
// driver without paying the loader's and the sanitizers' start-up again. The
// requests come on stdin, one field a line:
//   set NAME=VALUE | unset NAME | arg VALUE | output FILE | run
// "run" starts a child with the fields since the last one (stdout and stderr
// into FILE, stdin from /dev/null) and answers "started PID" on stdout, then
// "exit N" or "signal N" when it ends. Nothing of Qt runs here before the fork.
int serve(const char *program)
{
    std::vector<std::string> assignments;
    std::vector<std::string> removals;
    std::vector<std::string> arguments;
    std::string output = "/dev/null";
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::size_t space = line.find(' ');
        const std::string field = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (field == "set") {
            assignments.push_back(value);
        } else if (field == "unset") {
            removals.push_back(value);
        } else if (field == "arg") {
            arguments.push_back(value);
        } else if (field == "output") {
            output = value;
        } else if (field == "run") {
            std::fflush(stdout);
            const pid_t child = ::fork();
            if (child < 0) {
                std::printf("error fork %s\n", std::strerror(errno));
                std::fflush(stdout);
                return 1;
            }
            if (child == 0) {
                const int input = ::open("/dev/null", O_RDONLY);
                const int sink = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (input < 0 || sink < 0 || ::dup2(input, 0) < 0 || ::dup2(sink, 1) < 0 || ::dup2(sink, 2) < 0)
                    ::_exit(127);
                ::close(input);
                ::close(sink);
                for (const std::string &name : removals)
                    ::unsetenv(name.c_str());
                for (const std::string &assignment : assignments) {
                    const std::size_t equals = assignment.find('=');
                    ::setenv(assignment.substr(0, equals).c_str(),
                             equals == std::string::npos ? "" : assignment.c_str() + equals + 1, 1);
                }
                std::vector<char *> argv{const_cast<char *>(program)};
                for (std::string &argument : arguments)
                    argv.push_back(argument.data());
                argv.push_back(nullptr);
#ifdef QUILLMOTE_SERVED_RUN_QUICK_END
                std::atexit(endServedRun);
                servedStatus = runDriver(int(argv.size() - 1), argv.data());
                std::exit(servedStatus);
#else
                std::exit(runDriver(int(argv.size() - 1), argv.data()));
#endif
            }
            std::printf("started %d\n", int(child));
            std::fflush(stdout);
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            if (WIFSIGNALED(status))
                std::printf("signal %d\n", WTERMSIG(status));
            else
                std::printf("exit %d\n", WEXITSTATUS(status));
            std::fflush(stdout);
            assignments.clear();
            removals.clear();
            arguments.clear();
            output = "/dev/null";
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "serve") == 0)
        return serve(argv[0]);
    return runDriver(argc, argv);
}
