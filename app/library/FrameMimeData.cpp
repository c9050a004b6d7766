/*
 * Builds and reads the payload that carries saved frames over the clipboard and through drags. The
 * constructor stores the file lists at once, but for a single PNG or JPEG it notes only path and
 * type; formats then announces the image, and retrieveData reads or converts the file when a
 * receiver asks. A drag's ids come back through frameReferences, which leaves the check of size
 * and form to parseFrameReference. Links travel in a plain QMimeData without any of this.
 */
#include "app/library/FrameMimeData.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>

namespace library {

FrameMimeData::FrameMimeData(const QList<model::FrameItem> &frames, Purpose purpose)
{
    QList<QUrl> urls;
    urls.reserve(frames.size());
    m_ids.reserve(frames.size());
    for (const model::FrameItem &frame : frames) {
        urls.append(QUrl::fromLocalFile(frame.url.toLocalFile()));
        m_ids.append(frame.id);
    }
    setData(uriListType, uriList(urls));
    // The word copy comes first and a line feed precedes each URL, so the text does not end in
    // one.
    QByteArray copied = "copy";
    for (const QUrl &url : std::as_const(urls))
        copied += '\n' + url.toEncoded();
    setData(copiedFilesType, copied);
    if (purpose == Purpose::drag) {
        QJsonArray references;
        for (const QString &id : std::as_const(m_ids))
            references.append(QJsonObject{{QStringLiteral("id"), id}});
        setData(frameReferenceType, QJsonDocument(references).toJson(QJsonDocument::Compact));
    }
    if (frames.size() == 1) {
        m_imagePath = frames.first().url.toLocalFile();
        // Goes by the file name alone, without opening the file. Any type but PNG and JPEG leaves
        // m_imageType empty, and no image is offered.
        const QString type = QMimeDatabase().mimeTypeForFile(m_imagePath, QMimeDatabase::MatchExtension).name();
        if (type == pngType || type == jpegType)
            m_imageType = type;
    }
}

QStringList FrameMimeData::formats() const
{
    QStringList types = QMimeData::formats();
    if (!m_imageType.isEmpty()) {
        types.append(m_imageType);
        if (m_imageType != pngType)
            types.append(pngType);
    }
    return types;
}

bool FrameMimeData::hasFormat(const QString &type) const
{
    // Asks the overridden formats, so the image types count although setData never stored them.
    return formats().contains(type);
}

QVariant FrameMimeData::retrieveData(const QString &type, QMetaType preferredType) const
{
    if (m_imageType.isEmpty() || (type != m_imageType && type != pngType))
        return QMimeData::retrieveData(type, preferredType);
    // The file's own bytes, read when a receiver asks.
    QFile file(m_imagePath);
    // The file may have gone since the copy was made; the receiver then gets an empty value.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (type == m_imageType)
        return file.readAll();
    // A PNG of a JPEG frame, encoded on request.
    QImageReader reader(&file, "jpeg");
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "png").write(image))
        return {};
    return png;
}

QByteArray FrameMimeData::uriList(const QList<QUrl> &urls)
{
    QByteArray list;
    for (const QUrl &url : urls)
        list += url.toEncoded() + "\r\n";
    return list;
}

std::optional<QStringList> FrameMimeData::frameReferences(const QMimeData *data)
{
    // Only a payload made by this process is trusted: another program may
    // offer the same type.
    const auto *own = qobject_cast<const FrameMimeData *>(data);
    // The qualified call passes over the override and sees only stored data. A payload made for
    // copying holds no reference and gives nothing.
    if (!own || !own->QMimeData::hasFormat(frameReferenceType))
        return std::nullopt;
    return parseFrameReference(own->QMimeData::data(frameReferenceType));
}

std::optional<QStringList> FrameMimeData::parseFrameReference(const QByteArray &bytes)
{
    // Checked before parsing, so an oversized text costs no parsing.
    if (bytes.size() > maximumReferenceBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    if (array.size() > maximumReferences)
        return std::nullopt;
    QStringList ids;
    ids.reserve(array.size());
    for (const QJsonValue &value : array) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject object = value.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        // One bad entry rejects the whole list: an extra key, an id that is no text, or an empty
        // one. An empty array passes and gives an empty list.
        if (object.size() != 1 || !id.isString() || id.toString().isEmpty())
            return std::nullopt;
        ids.append(id.toString());
    }
    return ids;
}

QMimeData *FrameMimeData::links(const QList<QUrl> &urls)
{
    // Has no parent, so whoever receives the pointer must take ownership.
    auto *data = new QMimeData;
    if (urls.size() == 1) {
        data->setData(uriListType, uriList(urls));
        data->setData(QStringLiteral("text/plain"), urls.first().toEncoded());
        return data;
    }
    QStringList lines;
    for (const QUrl &url : urls)
        lines.append(url.toString(QUrl::FullyEncoded));
    data->setText(lines.join(QLatin1Char('\n')));
    return data;
}

} // namespace library
