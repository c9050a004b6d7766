// The personal-state store against the sqlite3 shell doing the same work with
// the same pragmas, in the same run:
//   saveOccurrences of 10,000 rows in one call (goal: at most 1.5x the shell);
//   one single-key setFavorites, a durable commit (goal: at most 1.3x);
//   favorites(scope:keys:) of 10,000 keys in 25 batches, beside one SELECT.
// Each figure is the median of several rounds; prints one line per figure.
#include "bench/BenchTiming.h"
#include "app/storage/PersonalStateStore.h"

#include "platform/BlockingWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using bench::median;

using platform::blockingWait;
using storage::FileOccurrence;
using storage::PersonalStateStore;

constexpr int rows = 10'000;
// An odd count, so the median is the time of a real round and one slow round cannot shift it far.
constexpr int rounds = 7;
// Both sides' round totals are divided by this count: 250 ms for a round gives 2.5 ms per edit.
constexpr int singleEdits = 100;

// Each shell run is a new connection, and all of these but journal_mode last only as long as the
// connection, so a script has to set them again. They stand before BEGIN because foreign_keys and
// journal_mode cannot be changed inside a transaction. The negative cache_size counts KiB: 32 MiB.
const char *const pragmas = "PRAGMA foreign_keys=ON; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                            "PRAGMA trusted_schema=OFF; PRAGMA cache_size=-32768;\n";

// Milliseconds the sqlite3 shell takes for a script on a database.
double shellMilliseconds(const QString &database, const QString &scriptPath)
{
    QProcess shell;
    shell.setStandardInputFile(scriptPath);
    shell.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), database});
    // Waits up to ten minutes. A failure is only reported and the time is still returned, so a
    // figure counts only when stderr stayed empty.
    if (!shell.waitForFinished(600000) || shell.exitCode() != 0)
        std::fprintf(stderr, "sqlite3 failed: %s\n", shell.readAllStandardError().constData());
    return double(timer.nsecsElapsed()) / 1e6;
}

// The file is flushed and closed when the function returns, so a shell started afterwards reads
// the whole script.
void writeScript(const QString &path, const QByteArray &script)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(script) != script.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// Row 123 gets folder-4 (123 % 7), video-2 (123 / 50), inode 100123 and, being divisible by 3, a
// capture ending in 000000000123; row 124 has none. The index in the id and path keeps both
// unique, so no row replaces another within one save.
QList<FileOccurrence> occurrences()
{
    QList<FileOccurrence> list;
    list.reserve(rows);
    for (int i = 0; i < rows; ++i)
        list.append({QStringLiteral("occurrence-%1").arg(i), QStringLiteral("folder-%1").arg(i % 7),
                     QStringLiteral("frames/video-%1/frame-%2.png").arg(i / 50).arg(i),
                     QStringLiteral("device:2049:inode:%1:1734300000:123456789").arg(100000 + i),
                     i % 3 == 0 ? std::optional(QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')))
                                : std::nullopt});
    return list;
}

// A missing value becomes the bare word NULL, not a quoted string. Text is not escaped, so it must
// hold no single quote; the generated values have none.
QByteArray quoted(const std::optional<QString> &text)
{
    return text ? "'" + text->toUtf8() + "'" : QByteArray("NULL");
}

// Schema, script and store are ready before the first round, so the store's time covers the save
// alone, while the shell's also includes starting the process, opening the database and parsing
// the SQL.
void saveOccurrencesFigure(const QString &folder)
{
    const QList<FileOccurrence> list = occurrences();
    const QString storePath = folder + QStringLiteral("/store/library.sqlite");
    const QString shellPath = folder + QStringLiteral("/shell/library.sqlite");
    {
        // The shell's database gets the same schema through the store.
        PersonalStateStore schema(shellPath, true, false);
        blockingWait(schema.prepare());
    }
    QByteArray script = pragmas;
    // One transaction around the 20,000 statements gives a single commit; without it each
    // statement would commit on its own.
    script += "BEGIN IMMEDIATE;\n";
    for (const FileOccurrence &o : list) {
        // From the second round on the rows already exist, so this clears the one with the same
        // id, or the same folder and path, before the insert.
        script += "DELETE FROM occurrences WHERE id='" + o.id.toUtf8() + "' OR (folder='" + o.folderID.toUtf8()
            + "' AND path='" + o.relativePath.toUtf8() + "');\n";
        script += "INSERT INTO occurrences(id,folder,path,identity,capture) VALUES('" + o.id.toUtf8() + "','"
            + o.folderID.toUtf8() + "','" + o.relativePath.toUtf8() + "'," + quoted(o.fileIdentity) + ","
            + quoted(o.captureID) + ");\n";
    }
    script += "COMMIT;\n";
    const QString scriptPath = folder + QStringLiteral("/occurrences.sql");
    writeScript(scriptPath, script);

    PersonalStateStore store(storePath, true, false);
    blockingWait(store.prepare());
    std::vector<double> storeTimes, shellTimes;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        blockingWait(store.saveOccurrences(list));
        storeTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
        shellTimes.push_back(shellMilliseconds(shellPath, scriptPath));
    }
    const double ours = median(storeTimes), shell = median(shellTimes);
    std::printf("storage_save_occurrences rows=%d store_ms=%.1f sqlite3_ms=%.1f ratio=%.2f goal=1.5\n", rows, ours,
                shell, ours / shell);
}

// Measures commits, not rows: the same key is written again and again, each time in a transaction
// of its own.
void singleEditFigure(const QString &folder)
{
    const QString storePath = folder + QStringLiteral("/edits/library.sqlite");
    const QString shellPath = folder + QStringLiteral("/edits-shell/library.sqlite");
    {
        PersonalStateStore schema(shellPath, true, false);
        blockingWait(schema.prepare());
    }
    QByteArray script = pragmas;
    // The first insert creates the row and later ones take the ON CONFLICT branch. The value flips
    // on every edit, across rounds too: i = 99 writes 1 and the next round's i = 0 writes 0, so no
    // edit leaves the row as it was.
    for (int i = 0; i < singleEdits; ++i)
        script += "BEGIN IMMEDIATE; INSERT INTO favorites(scope,key,value,explicit,counter,device) VALUES('unbound',"
                  "'local:frame'," + QByteArray::number(i % 2) + ",1," + QByteArray::number(i + 1)
            + ",'device') ON CONFLICT(scope,key) DO UPDATE SET value=excluded.value,explicit=excluded.explicit,"
              "counter=excluded.counter,device=excluded.device; COMMIT;\n";
    const QString scriptPath = folder + QStringLiteral("/edits.sql");
    writeScript(scriptPath, script);

    PersonalStateStore store(storePath, true, false);
    blockingWait(store.prepare());
    std::vector<double> storeTimes, shellTimes;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < singleEdits; ++i)
            blockingWait(store.setFavorites({{QStringLiteral("local:frame"), i % 2 == 0}}));
        storeTimes.push_back(double(timer.nsecsElapsed()) / 1e6 / singleEdits);
        // Dividing also spreads the shell's start over the 100 edits, so it adds only a hundredth
        // of its cost to each.
        shellTimes.push_back(shellMilliseconds(shellPath, scriptPath) / singleEdits);
    }
    const double ours = median(storeTimes), shell = median(shellTimes);
    std::printf("storage_set_favorite_single store_ms=%.3f sqlite3_ms=%.3f ratio=%.2f goal=1.3\n", ours, shell,
                ours / shell);
}

// Here the shell reads the store's own database, so both sides see the same 10,000 rows; filling
// it is not timed.
void favoritesLookupFigure(const QString &folder)
{
    const QString storePath = folder + QStringLiteral("/lookup/library.sqlite");
    PersonalStateStore store(storePath, true, false);
    QMap<QString, bool> values;
    QSet<QString> keys;
    for (int i = 0; i < rows; ++i) {
        const QString key = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        values.insert(key, i % 2 == 0);
        keys.insert(key);
    }
    blockingWait(store.setFavorites(values));
    const QString scriptPath = folder + QStringLiteral("/lookup.sql");
    // The keys were saved without naming a scope, and both reads ask for 'unbound', so they rely
    // on setFavorites filing them there.
    writeScript(scriptPath, "SELECT key,value,explicit,counter,device FROM favorites WHERE scope='unbound';\n");

    std::vector<double> storeTimes, shellTimes;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const auto found = blockingWait(store.favorites(QStringLiteral("unbound"), keys));
        storeTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Guards the figure: a lookup that missed keys would look fast. It is reported and the run
        // goes on.
        if (found.size() != rows)
            std::fprintf(stderr, "lookup found %lld\n", qlonglong(found.size()));
        shellTimes.push_back(shellMilliseconds(storePath, scriptPath));
    }
    const double ours = median(storeTimes), shell = median(shellTimes);
    // The 25 is fixed text, not a count taken here; it means 400 keys a batch and must be edited
    // by hand if rows changes.
    std::printf("storage_favorites_by_keys keys=%d batches=25 store_ms=%.2f sqlite3_select_ms=%.2f ratio=%.2f\n", rows,
                ours, shell, ours / shell);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    // These names must match the paths built in the figures. Separate folders keep one figure's
    // rows out of another's database.
    for (const char *sub : {"store", "shell", "edits", "edits-shell", "lookup"})
        QDir(folder.path()).mkpath(QString::fromLatin1(sub));
    saveOccurrencesFigure(folder.path());
    singleEditFigure(folder.path());
    favoritesLookupFigure(folder.path());
    return 0;
}
