/*
 * Reads a WebDAV multistatus reply into a list of items in one forward pass over the XML. Property
 * values wait in the propstat variables until that propstat closes with a 2xx status, and the
 * draft they are then merged into becomes a ListingItem when its response closes. Broken,
 * truncated or too deeply nested XML gives nothing at all, whereas a valid reply without entries
 * gives an empty list.
 */
#include "platform/cloud/webdav/Multistatus.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace platform::cloud::webdav {
namespace {

const QString davNamespace = QStringLiteral("DAV:");

// multistatus, response, propstat, prop, resourcetype, collection is six
// levels; a lock's owner (any XML its client chose) and servers' own
// properties go somewhat deeper. Nothing a listing needs goes deeper than
// this, and the reader's memory grows with every open element.
constexpr int maximumDepth = 16;
// The reader decodes what it is given at once; fed in pieces, it holds a
// piece at a time besides the reply.
constexpr qsizetype feedSize = 64 * 1024;

// Decoding the path and dropping trailing slashes lets /dav/my%20notes/ and /dav/my%20notes
// compare equal. The root path becomes empty.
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

// The text elements a listing reads; their child elements are skipped.
enum class TextField { none, href, etag, status };

} // namespace

// `listed` is the base for relative hrefs, so its final slash matters: a.json resolves to
// /dav/notes/a.json against /dav/notes/, but to /dav/a.json against /dav/notes.
std::optional<QList<ListingItem>> parseMultistatus(const QByteArray &xml, const QUrl &listed)
{
    QXmlStreamReader reader;
    qsizetype fed = 0;
    const auto feed = [&] {
        // A reply of 150,000 bytes goes in as 65,536, 65,536 and 18,928.
        const qsizetype size = std::min(feedSize, xml.size() - fed);
        reader.addData(xml.mid(fed, size));
        fed += size;
    };
    feed();
    QList<ListingItem> items;
    const QString listedPath = normalizedPath(listed);
    bool sawRoot = false;
    bool rootClosed = false;
    int depth = 0;
    ResponseDraft draft;
    bool inResponse = false;
    bool inPropstat = false;
    // Held apart from the draft because the status that decides whether they count usually follows
    // the properties.
    QByteArray propstatEtag;
    bool propstatCollection = false;
    bool propstatOK = false;
    TextField field = TextField::none;
    int fieldDepth = 0;
    QString text;

    for (;;) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::Invalid) {
            // Running out of data is the one error that more input can cure.
            if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
                return std::nullopt;
            if (fed < xml.size()) {
                feed();
                continue;
            }
            // Fed piece by piece, the reader cannot tell the end of the data.
            if (!rootClosed)
                return std::nullopt;
            break;
        }
        if (token == QXmlStreamReader::EndDocument)
            break;
        // Refusing the DTD stops the parse before an entity it declares could be expanded in the
        // elements that follow.
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            return std::nullopt;
        if (token == QXmlStreamReader::Characters) {
            // Takes the field's own text and leaves out that of nested elements: an href holding
            // a, then a child with b, then c, reads as ac.
            if (field != TextField::none && depth == fieldDepth)
                text += reader.text();
            continue;
        }
        if (token == QXmlStreamReader::StartElement) {
            // Counted inside text fields too, so the cap holds there and the end of the field can
            // be told by its depth.
            if (++depth > maximumDepth)
                return std::nullopt;
            if (field != TextField::none)
                continue;
            // The prefix is the server's choice, so elements are matched by namespace: D:href and
            // d:href are the same.
            const bool dav = reader.namespaceUri() == davNamespace;
            const auto name = reader.name();
            const auto startField = [&](TextField which) {
                field = which;
                fieldDepth = depth;
                text.clear();
            };
            if (!sawRoot) {
                if (!dav || name != QLatin1String("multistatus"))
                    return std::nullopt;
                sawRoot = true;
            } else if (dav && name == QLatin1String("response")) {
                inResponse = true;
                draft = ResponseDraft();
            } else if (inResponse && dav && name == QLatin1String("href") && !inPropstat) {
                // An href inside a propstat belongs to a property's value and must not replace the
                // address of the response.
                startField(TextField::href);
            } else if (inResponse && dav && name == QLatin1String("propstat")) {
                inPropstat = true;
                propstatEtag.clear();
                propstatCollection = false;
                propstatOK = false;
            } else if (inPropstat && dav && name == QLatin1String("getetag")) {
                startField(TextField::etag);
            } else if (inPropstat && dav && name == QLatin1String("collection")) {
                propstatCollection = true;
            } else if (inPropstat && dav && name == QLatin1String("status")) {
                startField(TextField::status);
            }
        } else if (token == QXmlStreamReader::EndElement) {
            const int closed = depth--;
            rootClosed = depth == 0;
            if (field != TextField::none) {
                if (closed != fieldDepth)
                    continue;
                if (field == TextField::href) {
                    draft.href = text.trimmed();
                } else if (field == TextField::etag) {
                    propstatEtag = text.trimmed().toUtf8();
                } else {
                    const QString status = text.simplified();
                    // HTTP/1.1 200 OK has 200 as its second word and passes; HTTP/1.1 404 Not
                    // Found has 404 and does not.
                    propstatOK = status.section(QLatin1Char(' '), 1, 1).startsWith(QLatin1Char('2'));
                }
                field = TextField::none;
                continue;
            }
            const bool dav = reader.namespaceUri() == davNamespace;
            const auto name = reader.name();
            if (dav && name == QLatin1String("propstat")) {
                inPropstat = false;
                // Properties a server lacks typically come in a propstat of their own with 404;
                // its values must not reach the draft.
                if (propstatOK) {
                    draft.propertiesFound = true;
                    if (!propstatEtag.isEmpty())
                        draft.etag = propstatEtag;
                    draft.collection = draft.collection || propstatCollection;
                }
            } else if (dav && name == QLatin1String("response")) {
                inResponse = false;
                // A response that carries just a status of its own, with no propstat, is dropped
                // here too.
                if (draft.href.isEmpty() || !draft.propertiesFound)
                    continue;
                const QUrl href = listed.resolved(QUrl(draft.href, QUrl::TolerantMode));
                const QString path = normalizedPath(href);
                ListingItem item;
                // Just the paths are compared, so an href that gives another host or scheme still
                // matches.
                item.self = path == listedPath;
                // The last segment before decoding: an encoded slash stays inside the name.
                QString encoded = href.path(QUrl::FullyEncoded);
                // Without this, a folder such as /dav/notes/sub/ would have an empty last segment
                // instead of sub.
                while (encoded.endsWith(QLatin1Char('/')))
                    encoded.chop(1);
                item.name = QUrl::fromPercentEncoding(encoded.section(QLatin1Char('/'), -1).toUtf8());
                item.etag = draft.etag;
                item.collection = draft.collection;
                items.append(std::move(item));
            }
        }
    }
    if (!sawRoot)
        return std::nullopt;
    return items;
}

} // namespace platform::cloud::webdav
