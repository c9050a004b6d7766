#pragma once

#include "app/storage/PersonalStateError.h"
#include "app/storage/PersonalStateStore.h"

#include "tests/support/QtPrinters.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>

namespace storagetest {

// Runs a store task to its end (QCoro's own waitFor would be found too).
template<typename T>
T complete(QCoro::Task<T> task)
{
    return testsupport::waitFor(std::move(task));
}

struct ProcessResult
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Runs a program to its end (at most two minutes) with the given input.
ProcessResult runProgram(const QString &program, const QStringList &arguments, const QByteArray &input = {},
                         const std::optional<QProcessEnvironment> &environment = std::nullopt);

// The sqlite3 command-line shell on a database, as an independent reader.
QString sqlite(const QString &database, const QString &sql);

// The sqlite3 command-line shell holding "BEGIN EXCLUSIVE" on a database
// until release() or destruction.
class ExclusiveSqliteHolder
{
public:
    explicit ExclusiveSqliteHolder(const QString &database);
    ~ExclusiveSqliteHolder();
    ExclusiveSqliteHolder(const ExclusiveSqliteHolder &) = delete;
    ExclusiveSqliteHolder &operator=(const ExclusiveSqliteHolder &) = delete;

    bool holds() const { return m_holds; }
    void release();

private:
    QProcess m_process;
    bool m_holds = false;
};

// The bytes and modification time of a file, to show that nothing changed.
struct FileState
{
    bool exists = false;
    QByteArray bytes;
    qint64 modificationNanoseconds = 0;
    friend bool operator==(const FileState &, const FileState &) = default;
};
FileState fileState(const QString &path);

// "stat -c %a" of a path.
QString permissions(const QString &path);

// The message of the PersonalStateError that the task throws, or a failure.
template<typename T>
QString failureMessage(QCoro::Task<T> task)
{
    try {
        complete(std::move(task));
    } catch (const storage::PersonalStateError &error) {
        EXPECT_TRUE(error.description().startsWith(QString::fromUtf8(storage::PersonalStateError::leadingSentence)));
        return error.message();
    } catch (const std::exception &error) {
        return QStringLiteral("unexpected error: ") + QString::fromUtf8(error.what());
    }
    return QStringLiteral("no error");
}

// A lower-case capture key made from a number.
QString captureKey(int number);

} // namespace storagetest
