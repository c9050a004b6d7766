#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The file-system calls of the journaled file operations. Every new file is
// created exclusively without following links (mode 0600); publishing never
// replaces an existing entry. Failures throw std::system_error.
namespace storage::ExclusiveFiles {

// Scratch files that are read back and removed within one operation need no sync.
enum class Durability { synced, scratch };

// Creates the file and writes, syncs (unless scratch) and closes it; removed on failure.
void writeNewFile(const QString &path, const QByteArray &contents, Durability durability = Durability::synced);

// Copies a regular file (the source's last component must not be a link) into
// a new file, synced; the destination is removed on failure.
void copyFile(const QString &source, const QString &destination);

// Moves `from` to `to` unless something exists at `to`: false then. Where
// the file system refuses RENAME_NOREPLACE, a hard link and an unlink.
bool renameExclusive(const QString &from, const QString &to);

// Renames the directory `from` to `to`, failing with EEXIST when something
// exists at `to`. Where the file system refuses RENAME_NOREPLACE, a check
// that nothing is at `to`, then rename(2).
void renameDirectory(const QString &from, const QString &to);

// fsync of a file (not following a link) and of a directory.
void syncFile(const QString &path);
void syncDirectory(const QString &path);

// Creates a directory (mode 0700); false when it exists already.
bool makeDirectory(const QString &path);

void removeFile(const QString &path);
// Ignores every failure.
void removeQuietly(const QString &path);

// The crash harness kills the process before the N-th mutating call of this
// namespace, where N comes from QUILLMOTE_FILEOPS_KILL_AT_CALL.
void faultPoint();
int mutatingCallCount();

// Test seams. QUILLMOTE_FILEOPS_REFUSE_NOREPLACE=1, or setNoReplaceRefused
// (true), makes every RENAME_NOREPLACE fail with EINVAL, as on a file system
// that refuses the flag; setNoReplaceRefused(nullopt) goes back to the
// variable. A hook set here runs right before each renameExclusive, with its
// target.
void setBeforeRename(std::function<void(const QString &to)> hook);
void setNoReplaceRefused(std::optional<bool> refused);

} // namespace storage::ExclusiveFiles
