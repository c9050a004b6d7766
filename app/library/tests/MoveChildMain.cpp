// A process that opens the library in the folder given as its argument and
// moves every frame of folder "A" to folder "B" through the session. The
// crash-recovery test kills it in the middle of the move.
#include "app/library/tests/FolderSessionFixture.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    librarytest::FolderSession library(QString::fromLocal8Bit(argv[1]));
    library::LibrarySession &session = library.restored();
    library::IdSet ids;
    for (const model::FrameItem &frame : session.frames())
        if (frame.folderID == QLatin1String("A"))
            ids.insert(frame.id);
    if (ids.isEmpty() || !session.moveFrames(ids, QStringLiteral("B"), nullptr))
        return 1;
    std::printf("moving %lld\n", static_cast<long long>(ids.size()));
    std::fflush(stdout);
    library.settle();
    std::printf("moved\n");
    return 0;
}
