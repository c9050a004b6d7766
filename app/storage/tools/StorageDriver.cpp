// quillmote-storage <command> …: drives the personal-state store from a shell.
//   favorite <key> <0|1>   set one favorite; prints the key after the commit
//   favorites              "key value counter device" for the current scope
//   export <file>          write a backup of the database
//   import <file>          merge a backup into the database
// and the file-operation and folder subcommands of FileOperationCommands.cpp
// and FolderCommands.cpp.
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

#include <cstdio>
#include <exception>
#include <optional>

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

} // namespace

int main(int argc, char **argv)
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
