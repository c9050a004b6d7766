#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace platform::cloud::webdav {

struct ListingItem
{
    // The last path segment, percent-decoded.
    QString name;
    QByteArray etag;
    bool collection = false;
    // Whether this is the listed collection itself.
    bool self = false;
};

// Reads a PROPFIND multistatus reply (getetag, resourcetype) of `listed`.
// Nothing when the XML is not a multistatus; a document type declaration and
// elements nested deeper than a listing goes are refused rather than
// processed.
std::optional<QList<ListingItem>> parseMultistatus(const QByteArray &xml, const QUrl &listed);

} // namespace platform::cloud::webdav
