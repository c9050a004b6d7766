#include "platform/cloud/webdav/Multistatus.h"

#include <QXmlStreamReader>

namespace platform::cloud::webdav {
namespace {

const QString davNamespace = QStringLiteral("DAV:");

QString normalizedPath(const QUrl &url)
{
    QString path = url.path(QUrl::FullyDecoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

struct ResponseDraft
{
    QString href;
    QByteArray etag;
    bool collection = false;
    bool propertiesFound = false;
};

} // namespace

std::optional<QList<ListingItem>> parseMultistatus(const QByteArray &xml, const QUrl &listed)
{
    QXmlStreamReader reader(xml);
    QList<ListingItem> items;
    const QString listedPath = normalizedPath(listed);
    bool sawRoot = false;
    ResponseDraft draft;
    bool inResponse = false;
    bool inPropstat = false;
    QByteArray propstatEtag;
    bool propstatCollection = false;
    bool propstatOK = false;

    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            return std::nullopt;
        if (token == QXmlStreamReader::StartElement) {
            const bool dav = reader.namespaceUri() == davNamespace;
            const auto name = reader.name();
            if (!sawRoot) {
                if (!dav || name != QLatin1String("multistatus"))
                    return std::nullopt;
                sawRoot = true;
            } else if (dav && name == QLatin1String("response")) {
                inResponse = true;
                draft = ResponseDraft();
            } else if (inResponse && dav && name == QLatin1String("href") && !inPropstat) {
                draft.href = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            } else if (inResponse && dav && name == QLatin1String("propstat")) {
                inPropstat = true;
                propstatEtag.clear();
                propstatCollection = false;
                propstatOK = false;
            } else if (inPropstat && dav && name == QLatin1String("getetag")) {
                propstatEtag = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toUtf8();
            } else if (inPropstat && dav && name == QLatin1String("collection")) {
                propstatCollection = true;
            } else if (inPropstat && dav && name == QLatin1String("status")) {
                const QString status = reader.readElementText(QXmlStreamReader::SkipChildElements).simplified();
                propstatOK = status.section(QLatin1Char(' '), 1, 1).startsWith(QLatin1Char('2'));
            }
        } else if (token == QXmlStreamReader::EndElement) {
            const bool dav = reader.namespaceUri() == davNamespace;
            const auto name = reader.name();
            if (dav && name == QLatin1String("propstat")) {
                inPropstat = false;
                if (propstatOK) {
                    draft.propertiesFound = true;
                    if (!propstatEtag.isEmpty())
                        draft.etag = propstatEtag;
                    draft.collection = draft.collection || propstatCollection;
                }
            } else if (dav && name == QLatin1String("response")) {
                inResponse = false;
                if (draft.href.isEmpty() || !draft.propertiesFound)
                    continue;
                const QUrl href = listed.resolved(QUrl(draft.href, QUrl::TolerantMode));
                const QString path = normalizedPath(href);
                ListingItem item;
                item.self = path == listedPath;
                // The last segment before decoding: an encoded slash stays inside the name.
                QString encoded = href.path(QUrl::FullyEncoded);
                while (encoded.endsWith(QLatin1Char('/')))
                    encoded.chop(1);
                item.name = QUrl::fromPercentEncoding(encoded.section(QLatin1Char('/'), -1).toUtf8());
                item.etag = draft.etag;
                item.collection = draft.collection;
                items.append(std::move(item));
            }
        }
    }
    if (reader.hasError() || !sawRoot)
        return std::nullopt;
    return items;
}

} // namespace platform::cloud::webdav
