/*
 * Creates a uniquely named directory under the test root, so isolateEnvironment() has to run
 * first.
 */
#include "tests/support/TemporaryDirectory.h"

#include "tests/support/TestEnvironment.h"

#include <QDir>

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

TemporaryDirectory::TemporaryDirectory()
{
    QByteArray pattern = QFile::encodeName(testRoot() + QStringLiteral("/tmp-XXXXXX"));
    // mkdtemp replaces the X's in place, so afterwards pattern holds the real path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary directory");
    m_path = QFile::decodeName(pattern);
}

TemporaryDirectory::~TemporaryDirectory()
{
    QDir(m_path).removeRecursively();
}

QString TemporaryDirectory::filePath(const QString &name) const
{
    return m_path + QLatin1Char('/') + name;
}

} // namespace testsupport
