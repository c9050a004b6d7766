/*
 * Measures an image as it is shown, swapping the stored sides when its orientation turns it a
 * quarter.
 */
#include "app/storage/imagereader/ImageReaderSize.h"

#include <QImageIOHandler>
#include <QImageReader>

namespace storage {

std::optional<std::pair<double, double>> imageReaderSize(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    // The 270-degree value contains this bit too, so 4000x3000 turned either way gives 3000x4000.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        return std::pair{double(size.height()), double(size.width())};
    return std::pair{double(size.width()), double(size.height())};
}

} // namespace storage
