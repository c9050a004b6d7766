#pragma once

#include "app/model/LibraryRecords.h"

#include <QList>
#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace library {

// The one payload of saved frames for the clipboard and for drags: the files
// as a URL list and in the file managers' copied-files form; for a drag also
// the frames' ids; for a single frame its image bytes under its own type and,
// for a JPEG, a PNG made only when a receiver asks for one.
class FrameMimeData : public QMimeData
{
    Q_OBJECT

public:
    enum class Purpose { copy, drag };

    static inline const QString uriListType = QStringLiteral("text/uri-list");
    static inline const QString copiedFilesType = QStringLiteral("x-special/gnome-copied-files");
    static inline const QString frameReferenceType = QStringLiteral("application/x-quillmote-frame-reference");
    static inline const QString pngType = QStringLiteral("image/png");
    static inline const QString jpegType = QStringLiteral("image/jpeg");

    // The most ids a frame reference may carry, and its largest accepted size.
    static constexpr qsizetype maximumReferences = 100000;
    static constexpr qsizetype maximumReferenceBytes = 8 * 1024 * 1024;

    FrameMimeData(const QList<model::FrameItem> &frames, Purpose purpose);

    const QStringList &frameIDs() const { return m_ids; }

    QStringList formats() const override;
    bool hasFormat(const QString &type) const override;

    // The URL list as written: one percent-encoded URL a line, CR LF after each.
    static QByteArray uriList(const QList<QUrl> &urls);
    // The ids of a frame reference written by this process: nothing when the
    // payload comes from elsewhere or is malformed, too large or too long.
    static std::optional<QStringList> frameReferences(const QMimeData *data);
    // The strict reader behind it: a compact JSON array of {"id": text}.
    static std::optional<QStringList> parseFrameReference(const QByteArray &bytes);

    // Links: one as a URL list and plain text, several as plain-text lines.
    static QMimeData *links(const QList<QUrl> &urls);

protected:
    QVariant retrieveData(const QString &type, QMetaType preferredType) const override;

private:
    QStringList m_ids;
    // The single frame's file and its own type; empty for several frames.
    QString m_imagePath;
    QString m_imageType;
};

} // namespace library
