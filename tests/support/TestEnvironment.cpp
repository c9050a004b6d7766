/*
 * Gives the process a throwaway root and points HOME and the XDG variables into it.
 * isolateEnvironment() sets the shared g_root, testRoot() hands it out, and removeEnvironment()
 * deletes the tree at the end.
 */
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

namespace testsupport {
namespace {
QString g_root;

void setPath(const char *variable, const QString &path)
{
    // mkpath also creates missing parents, so /home/.local/share brings /home/.local with it.
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), 0700);
    ::setenv(variable, QFile::encodeName(path).constData(), 1);
}
} // namespace

QString testRoot()
{
    return g_root;
}

void isolateEnvironment()
{
    QByteArray pattern("/tmp/quillmote-test-XXXXXX");
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create the test root");
    g_root = QFile::decodeName(pattern);
    setPath("HOME", g_root + QStringLiteral("/home"));
    setPath("XDG_DATA_HOME", g_root + QStringLiteral("/home/.local/share"));
    setPath("XDG_CONFIG_HOME", g_root + QStringLiteral("/home/.config"));
    setPath("XDG_CACHE_HOME", g_root + QStringLiteral("/home/.cache"));
    setPath("XDG_STATE_HOME", g_root + QStringLiteral("/home/.local/state"));
    setPath("XDG_RUNTIME_DIR", g_root + QStringLiteral("/run"));
    ::setenv("QUILLMOTE_TEST_ROOT", pattern.constData(), 1);
}

void removeEnvironment()
{
    // The root is empty when isolateEnvironment() never set it, and a QDir on an empty path means
    // the current directory, which must not be deleted.
    if (!g_root.isEmpty())
        QDir(g_root).removeRecursively();
}

QString sourceDirectory()
{
    return QStringLiteral(QUILLMOTE_SOURCE_DIR);
}

QString buildDirectory()
{
    return QStringLiteral(QUILLMOTE_BINARY_DIR);
}

} // namespace testsupport
