#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>
#include <system_error>

namespace platform {

// Writes a whole file so that readers see the old or the new contents, never a
// mix: a temporary file beside the target is created exclusively with the final
// permissions, written, synced and renamed over the target; then the folder is
// synced. The temporary file is removed on failure.
std::error_code writeFileAtomically(const QString &path, const QByteArray &contents, mode_t mode = 0600);

// The mode any program gives a new file: 0666 less the process's umask (read
// without changing it).
mode_t newFileMode();

// Writes every byte to the descriptor, retrying after EINTR and short writes.
std::error_code writeAll(int fd, const char *data, std::size_t size);

// Reads a whole file of at most maxBytes; larger files fail with EFBIG.
std::error_code readWholeFile(const QString &path, QByteArray &contents, qint64 maxBytes);

} // namespace platform
