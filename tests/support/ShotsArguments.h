#pragma once

// The arguments of the screenshot programs: --out DIR, --dark, --scale N.
// Read before the application object exists, since the scale is an
// environment setting Qt reads when it starts.

#include <QByteArray>
#include <QString>

namespace testsupport {

struct ShotsArguments
{
    QString out;
    bool dark = false;
};

inline ShotsArguments shotsArguments(int argc, char **argv)
{
    ShotsArguments arguments;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--dark")
            arguments.dark = true;
        else if (arg == "--scale" && i + 1 < argc)
            qputenv("QT_SCALE_FACTOR", argv[++i]);
        else if (arg == "--out" && i + 1 < argc)
            arguments.out = QString::fromLocal8Bit(argv[++i]);
    }
    return arguments;
}

} // namespace testsupport
