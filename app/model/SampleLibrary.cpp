/*
 * Builds the fixed sample folders and frames from a compiled-in table. frames walks the table
 * once, looks each image up in the bundle and fills a record from the row and its position, so the
 * table order decides source, added time and favourites. Every frame goes into the folder with the
 * id "interior".
 */
#include "app/model/SampleLibrary.h"

namespace model {

namespace {

struct SampleEntry
{
    const char *name;
    const char *timecode;
    double width;
    double height;
};

// Moving, adding or removing a row shifts the positions that lastApartment and the favourite test
// below rely on.
constexpr SampleEntry entries[] = {
    {"19", "0:40", 3840, 2160},  {"14", "2:14", 3840, 2160},  {"06", "3:55", 480, 270},
    {"03", "5:17", 3840, 2160},  {"05", "10:09", 3840, 2160}, {"02", "11:33", 3840, 2160},
    {"13", "15:54", 2560, 1440}, {"01", "14:21", 3840, 2160}, {"04", "17:50", 2560, 1440},
    {"15", "2:18", 480, 270},    {"12", "4:13", 480, 270},    {"16", "5:35", 480, 270},
    {"18", "11:01", 3840, 2160},
};

// The last position of the "apartments" source; the rest belong to "tokyo".
constexpr int lastApartment = 8;
// 2026-09-01 01:00:00 UTC.
constexpr double firstAddedUnixSeconds = 1788224400;

} // namespace

const QList<LibraryFolder> &SampleLibrary::folders()
{
    static const QList<LibraryFolder> sampleFolders{
        {QStringLiteral("interior"), QStringLiteral("Interior"), std::nullopt, true, FolderStatus::ready()},
        {QStringLiteral("inspiration"), QStringLiteral("Inspiration"), std::nullopt, true, FolderStatus::ready()},
    };
    return sampleFolders;
}

QList<FrameItem> SampleLibrary::frames(const std::optional<platform::Bundle> &bundle)
{
    QList<FrameItem> frames;
    if (!bundle)
        return frames;
    int position = 0;
    for (const SampleEntry &entry : entries) {
        // The position is taken before the image lookup, so a missing image leaves a gap and does
        // not shift the rows after it. Position 9, named "15", is a "tokyo" frame even when
        // earlier images are absent.
        const int index = position++;
        const QString name = QLatin1String(entry.name);
        const auto path = bundle->resourcePath(QStringLiteral("raw-") + name, QStringLiteral("png"));
        if (!path)
            continue;
        const bool apartments = index <= lastApartment;
        FrameItem frame;
        frame.id = QStringLiteral("sample-") + name;
        frame.folderID = QStringLiteral("interior");
        frame.sourceID = apartments ? QStringLiteral("apartments") : QStringLiteral("tokyo");
        frame.title = apartments ? QStringLiteral("Small apartments") : QStringLiteral("Small house in Tokyo");
        frame.url = Url::fromLocalFile(*path);
        frame.pixelWidth = entry.width;
        frame.pixelHeight = entry.height;
        frame.timecode = QLatin1String(entry.timecode);
        // One second apart, so sorting by added time gives the table order: position 8 gets
        // 01:00:08.
        frame.added = Date::fromUnixSeconds(firstAddedUnixSeconds + index);
        frame.isFavorite = index == 2 || index == 6;
        frame.isSample = true;
        frames << frame;
    }
    return frames;
}

QList<FrameItem> SampleLibrary::frames()
{
    return frames(platform::Bundle::main());
}

} // namespace model
