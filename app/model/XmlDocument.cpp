/*
 * Parses XML into a tree that remembers its source text, and writes the tree back. parseUtf8 runs
 * expat over the bytes; DocumentBuilder turns each event into nodes and gives every node the
 * stretch of source it came from. Node::write repeats that text for parsed nodes and generates
 * markup only for what was added afterwards, so edits leave the rest of the document as it was.
 * Document keeps the text after the last event separately and appends it in toString.
 */
#include "app/model/XmlDocument.h"

#include <QStringDecoder>
#include <QStringList>

#include <expat.h>

#include <cstring>

#include <limits>
#include <type_traits>

#include <utility>

namespace model::xml {

// A carriage return is written as a reference because XML parsers turn a bare one into a line
// feed. In attributes tab and line feed need the same, as attribute normalisation would make them
// spaces. Quotes only matter inside an attribute value, which write puts in double quotes.
QString escaped(const QString &text, bool attribute)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '\r': out += QLatin1String("&#13;"); break;
        case '"': out += attribute ? QLatin1String("&quot;") : QLatin1String("\""); break;
        case '\t': out += attribute ? QLatin1String("&#9;") : QLatin1String("\t"); break;
        case '\n': out += attribute ? QLatin1String("&#10;") : QLatin1String("\n"); break;
        default: out += c;
        }
    }
    return out;
}

// QString::fromUtf8 drops a leading byte-order mark. The decoder below is told to keep it as a
// character, so a piece of source that starts with one is written back complete.
QString textFromUtf8(QByteArrayView bytes)
{
    if (!bytes.startsWith("\xef\xbb\xbf"))
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

namespace {

QString localPart(const QString &qualifiedName)
{
    const qsizetype colon = qualifiedName.indexOf(QLatin1Char(':'));
    return colon < 0 ? qualifiedName : qualifiedName.mid(colon + 1);
}

} // namespace

// For an element this joins its direct text children only, CDATA sections included; text inside
// nested elements is left out. Other kinds return their stored value.
QString Node::textContent() const
{
    if (m_kind != Kind::element)
        return m_value;
    QString text;
    for (const auto &child : m_children)
        if (child->m_kind == Kind::text)
            text += child->m_value;
    return text;
}

QList<const Node *> Node::elementChildren() const
{
    QList<const Node *> elements;
    for (const auto &child : m_children)
        if (child->isElement())
            elements << child.get();
    return elements;
}

// Walks from this node up to the root, so the nearest declaration wins; within one node the latest
// does. The empty prefix asks for the default namespace. A declaration that clears it gives an
// empty URI, which differs from nullopt, the answer when nothing declares the prefix.
std::optional<QString> Node::namespaceForPrefix(const QString &prefix) const
{
    for (const Node *node = this; node; node = node->m_parent)
        for (auto it = node->m_declarations.rbegin(); it != node->m_declarations.rend(); ++it)
            if (it->prefix == prefix)
                return it->uri;
    return std::nullopt;
}

std::unique_ptr<Node> Node::makeElement(const QString &namespaceUri, const QString &qualifiedName)
{
    auto node = std::make_unique<Node>(Kind::element);
    node->m_namespaceUri = namespaceUri;
    node->m_qualifiedName = qualifiedName;
    node->m_localName = localPart(qualifiedName);
    return node;
}

std::unique_ptr<Node> Node::makeText(const QString &text)
{
    auto node = std::make_unique<Node>(Kind::text);
    node->m_value = text;
    return node;
}

// Appending is what makes write see the declaration as new on a parsed element: it lies beyond
// m_parsedDeclarations. Nothing checks for a prefix already declared here.
void Node::declareNamespace(const QString &prefix, const QString &uri)
{
    m_declarations.push_back({prefix, uri});
}

void Node::addAttribute(const QString &namespaceUri, const QString &qualifiedName, const QString &value)
{
    auto attribute = std::make_unique<Node>(Kind::attribute);
    attribute->m_namespaceUri = namespaceUri;
    attribute->m_qualifiedName = qualifiedName;
    attribute->m_localName = localPart(qualifiedName);
    attribute->m_value = value;
    attribute->m_parent = this;
    m_attributes.push_back(std::move(attribute));
}

// Takes ownership. The returned reference stays good when more children are added, since the
// vector moves the pointers and not the nodes.
Node &Node::appendChild(std::unique_ptr<Node> child)
{
    child->m_parent = this;
    m_children.push_back(std::move(child));
    return *m_children.back();
}

// Appends the node and its subtree to out. Parsed nodes repeat their source text, which keeps the
// original quoting, spacing and character references; built nodes are generated from their fields.
// A parsed element's attributes are already in its raw start tag, so of the additions to it only
// namespace declarations and children are written.
void Node::write(QString &out) const
{
    switch (m_kind) {
    case Kind::document:
        for (const auto &child : m_children)
            child->write(out);
        return;
    // Attributes are written by their element, as part of the start tag.
    case Kind::attribute:
        return;
    case Kind::text:
        // The raw text is already escaped, and for a CDATA section it includes the markers;
        // escaping it again would change the content.
        out += m_parsed ? m_rawStart : escaped(m_value, false);
        return;
    case Kind::comment:
    case Kind::processingInstruction:
        out += m_rawStart;
        return;
    case Kind::element:
        break;
    }

    QString added;
    // With two declarations parsed and one added later, the loop starts at index 2 and writes only
    // the third, as the first two stand in the raw start tag. A built element writes them all.
    const std::size_t firstNewDeclaration = m_parsed ? m_parsedDeclarations : 0;
    for (std::size_t i = firstNewDeclaration; i < m_declarations.size(); ++i) {
        const auto &declaration = m_declarations[i];
        added += QLatin1String(" xmlns") + (declaration.prefix.isEmpty() ? QString() : QLatin1Char(':') + declaration.prefix)
            + QLatin1String("=\"") + escaped(declaration.uri, true) + QLatin1Char('"');
    }

    if (!m_parsed) {
        out += QLatin1Char('<') + m_qualifiedName + added;
        for (const auto &attribute : m_attributes)
            out += QLatin1Char(' ') + attribute->m_qualifiedName + QLatin1String("=\"") + escaped(attribute->m_value, true)
                + QLatin1Char('"');
        out += QLatin1Char('>');
        for (const auto &child : m_children)
            child->write(out);
        out += QLatin1String("</") + m_qualifiedName + QLatin1Char('>');
        return;
    }

    const bool emptyForm = m_rawEnd.isEmpty();
    // Children are only ever appended, so a larger count than at the end tag means new ones, and
    // an empty-element form must then be opened up.
    const bool gainsChildren = m_children.size() > m_parsedChildren;
    QString start = m_rawStart;
    // The start tag ends in ">" or, in the empty-element form, "/>".
    const qsizetype close = start.size() - (emptyForm ? 2 : 1);
    if (emptyForm && gainsChildren)
        start.replace(close, 2, QStringLiteral(">"));
    // An empty element named a, without attributes, has a start text of 4 characters, so close is
    // 2. When it gains children, the "/>" at 2 has become ">" and the declarations go in just
    // before it; without children they go in before the "/>". Inserting before the replacement
    // would leave close pointing at the declarations.
    start.insert(close, added);
    out += start;
    for (const auto &child : m_children)
        child->write(out);
    // The raw end is empty for an element that had no end tag, so one is generated here; otherwise
    // the source's own end tag follows the children.
    if (emptyForm && gainsChildren)
        out += QLatin1String("</") + m_qualifiedName + QLatin1Char('>');
    else
        out += m_rawEnd;
}

namespace {

// Separates namespace URI, local name and prefix in the names expat reports.
constexpr char nameSeparator = '\x01';

struct Name
{
    QString namespaceUri;
    QString localName;
    QString qualifiedName;
};

// "uri␁local␁prefix", "uri␁local" (default namespace) or "local".
Name splitName(const XML_Char *name)
{
    // Split in the UTF-8 bytes: no list, and each part converted once.
    const char *first = std::strchr(name, nameSeparator);
    // Without a separator the name is in no namespace. Attributes without a prefix arrive this way
    // too, as the default namespace does not apply to them.
    if (!first) {
        const QString local = textFromUtf8(name);
        return {QString(), local, local};
    }
    const QString uri = textFromUtf8(QByteArrayView(name, first - name));
    const char *localStart = first + 1;
    const char *second = std::strchr(localStart, nameSeparator);
    if (!second) {
        const QString local = textFromUtf8(localStart);
        return {uri, local, local};
    }
    const QString local = textFromUtf8(QByteArrayView(localStart, second - localStart));
    // expat puts the prefix last, so it is moved to the front: local name "title" with prefix "dc"
    // becomes "dc:title".
    return {uri, local, textFromUtf8(second + 1) + QLatin1Char(':') + local};
}

} // namespace

// Builds the tree from expat's events. Every event's source text runs from
// the end of the previous event to the end of its own bytes, so the text
// between events (prolog, white space outside the root) is never lost.
class DocumentBuilder
{
public:
    // Keeps references to the document, bytes and limits and does not own the parser, so all of
    // them must outlive the builder. Building starts at the document node, which parseUtf8 must
    // have created.
    DocumentBuilder(Document &document, const QByteArray &bytes, const Limits &limits, XML_Parser parser)
        : m_document(document), m_bytes(bytes), m_limits(limits), m_parser(parser),
          m_current(document.m_document.get())
    {
    }

    bool failed() const { return m_failed; }
    bool finishedAtDocument() const { return m_current == m_document.m_document.get(); }
    // Call once parsing is over: returns the text still pending and whatever follows the last
    // event, such as a final line break.
    QString rest() { return std::exchange(m_pending, {}) + textFromUtf8(m_bytes.mid(m_previous)); }

    static void startElement(void *data, const XML_Char *name, const XML_Char **attributes)
    {
        auto &self = *static_cast<DocumentBuilder *>(data);
        const Name split = splitName(name);
        auto element = std::make_unique<Node>(Node::Kind::element);
        element->m_namespaceUri = split.namespaceUri;
        element->m_localName = split.localName;
        element->m_qualifiedName = split.qualifiedName;
        // expat reports an element's namespace declarations before the element itself. They are
        // handed over here and the list is left empty for the next start tag.
        element->m_declarations = std::exchange(self.m_declarations, {});
        element->m_parsedDeclarations = element->m_declarations.size();
        Node *added = self.addChild(std::move(element), self.raw());
        // Null means a limit was hit and the parser has been told to stop; the element is already
        // gone.
        if (!added)
            return;
        // expat passes names and values in turn, ended by a null name. Attributes do not count
        // towards the node limit.
        for (const XML_Char **attribute = attributes; *attribute; attribute += 2) {
            const Name attributeName = splitName(attribute[0]);
            added->addAttribute(attributeName.namespaceUri, attributeName.qualifiedName, textFromUtf8(attribute[1]));
        }
        self.m_current = added;
        ++self.m_depth;
        self.m_lastWasText = false;
    }

    static void endElement(void *data, const XML_Char *)
    {
        auto &self = *static_cast<DocumentBuilder *>(data);
        Node *current = self.m_current;
        // The empty-element form has no end tag of its own.
        current->m_rawEnd = std::exchange(self.m_pending, {}) + self.raw();
        // The number of children from the source, against which write recognises later additions.
        current->m_parsedChildren = current->m_children.size();
        self.m_current = current->m_parent;
        --self.m_depth;
        self.m_lastWasText = false;
    }

    static void namespaceDeclaration(void *data, const XML_Char *prefix, const XML_Char *uri)
    {
        auto &self = *static_cast<DocumentBuilder *>(data);
        // expat gives a null prefix for the default namespace and a null URI where a declaration
        // is cleared. The source text is not taken here, as it is part of the coming start tag.
        self.m_declarations.push_back({prefix ? textFromUtf8(prefix) : QString(), uri ? textFromUtf8(uri) : QString()});
    }

    static void characters(void *data, const XML_Char *text, int length)
    {
        auto &self = *static_cast<DocumentBuilder *>(data);
        // Taken before any return so that m_previous moves on with each event; otherwise the next
        // node would claim this text as well.
        const QString raw = self.raw();
        const QString value = textFromUtf8(QByteArrayView(text, length));
        if (self.m_current == self.m_document.m_document.get()) {
            self.m_pending += raw;
            return;
        }
        Node *last = self.m_current->m_children.empty() ? nullptr : self.m_current->m_children.back().get();
        // expat may report one run of text in pieces, for example around a character reference or
        // a line break. They are joined into one node, whose value holds the decoded text and
        // whose raw start holds the source. Text inside a CDATA section goes to the node
        // startCdata made.
        if (self.m_inCdata || (self.m_lastWasText && last && last->m_kind == Node::Kind::text && !last->m_cdata)) {
            last->m_value += value;
            last->m_rawStart += raw;
            return;
        }
        auto node = std::make_unique<Node>(Node::Kind::text);
        node->m_value = value;
        if (self.addChild(std::move(node), raw))
            self.m_lastWasText = true;
    }

    // The node is made at the opening marker, so an empty section survives as well. Clearing
    // m_lastWasText gives plain text after the section a node of its own.
    static void startCdata(void *data)
    {
        auto &self = *static_cast<DocumentBuilder *>(data);
        auto node = std::make_unique<Node>(Node::Kind::text);
        node->m_cdata = true;
        if (self.addChild(std::move(node), self.raw()))
            self.m_inCdata = true;
        self.m_lastWasText = false;
    }

    static void endCdata(void *data)
    {
        auto &self = *static_cast<DocumentBuilder *>(data);
        // Adds the closing marker, so the raw text covers the whole section.
        self.m_current->m_children.back()->m_rawStart += self.raw();
        self.m_inCdata = false;
    }

    static void comment(void *data, const XML_Char *text)
    {
        auto &self = *static_cast<DocumentBuilder *>(data);
        auto node = std::make_unique<Node>(Node::Kind::comment);
        node->m_value = textFromUtf8(text);
        self.addChild(std::move(node), self.raw());
        self.m_lastWasText = false;
    }

    static void processingInstruction(void *data, const XML_Char *target, const XML_Char *instruction)
    {
        auto &self = *static_cast<DocumentBuilder *>(data);
        auto node = std::make_unique<Node>(Node::Kind::processingInstruction);
        node->m_value = textFromUtf8(target) + QLatin1Char(' ') + textFromUtf8(instruction);
        self.addChild(std::move(node), self.raw());
        self.m_lastWasText = false;
    }

    // Any document type declaration ends the parse, so a document cannot declare entities of its
    // own.
    static void refuseDocumentType(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int)
    {
        static_cast<DocumentBuilder *>(data)->fail();
    }

private:
    // The source text from the end of the previous event to the end of this one.
    QString raw()
    {
        // If the previous event ended at byte 10 and this one covers bytes 14 to 20, the text runs
        // from 10 to 20 and takes in the four bytes in between. The end event of an empty-element
        // form adds no bytes, so the result is empty, which write relies on to recognise that
        // form.
        const XML_Index end = XML_GetCurrentByteIndex(m_parser) + XML_GetCurrentByteCount(m_parser);
        if (end <= m_previous)
            return {};
        const QString text = textFromUtf8(QByteArrayView(m_bytes.constData() + m_previous, qsizetype(end - m_previous)));
        m_previous = end;
        return text;
    }

    // The node's source text is the pending prolog and its own raw text.
    Node *addChild(std::unique_ptr<Node> node, const QString &raw)
    {
        // m_nodes starts at 1 for the document node, so that one counts towards maximumNodes.
        // m_depth is the number of open elements: the root is at depth 1, and text directly inside
        // it at depth 2.
        if (++m_nodes > m_limits.maximumNodes || m_depth + 1 > m_limits.maximumDepth) {
            fail();
            return nullptr;
        }
        node->m_parsed = true;
        node->m_rawStart = std::exchange(m_pending, {}) + raw;
        return &m_current->appendChild(std::move(node));
    }

    void fail()
    {
        // The flag makes parseUtf8 refuse the document; XML_FALSE stops the parser for good, with
        // no resuming.
        m_failed = true;
        XML_StopParser(m_parser, XML_FALSE);
    }

    Document &m_document;
    const QByteArray &m_bytes;
    const Limits &m_limits;
    XML_Parser m_parser;
    Node *m_current;
    std::vector<Node::NamespaceDeclaration> m_declarations; // for the next start tag
    QString m_pending; // source text that belongs to the next node (the prolog between nodes)
    // Byte offset up to which the source has been handed to nodes or to m_pending; only raw()
    // moves it, and only forward.
    XML_Index m_previous = 0;
    int m_depth = 0;
    int m_nodes = 1;
    // Whether the last event was plain text that more text may be joined to; other nodes and end
    // tags clear it.
    bool m_lastWasText = false;
    bool m_inCdata = false;
    bool m_failed = false;
};

// expat reports positions as byte offsets, so the text is parsed through a UTF-8 copy that those
// offsets index.
std::optional<Document> Document::parse(const QString &text, const Limits &limits)
{
    return parseUtf8(text.toUtf8(), limits);
}

std::optional<Document> Document::parseUtf8(const QByteArray &bytes, const Limits &limits)
{
    Document document;
    document.m_document = std::make_unique<Node>(Node::Kind::document);
    document.m_document->m_parsed = true;

    // XML_Parse takes its length as an int, so a larger input is refused before the cast below
    // could cut it.
    if (bytes.size() > std::numeric_limits<int>::max())
        return std::nullopt;
    // expat checks attributes and namespaces with hash tables, so a start tag
    // with thousands of attributes costs time in proportion to its length.
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS("UTF-8", nameSeparator), XML_ParserFree);
    if (!parser)
        return std::nullopt;
    // Without triplets expat leaves out the prefix, and the qualified names needed for generated
    // end tags could not be rebuilt.
    XML_SetReturnNSTriplet(parser.get(), 1);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    DocumentBuilder builder(document, bytes, limits, parser.get());
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), DocumentBuilder::startElement, DocumentBuilder::endElement);
    XML_SetStartNamespaceDeclHandler(parser.get(), DocumentBuilder::namespaceDeclaration);
    XML_SetCharacterDataHandler(parser.get(), DocumentBuilder::characters);
    XML_SetCdataSectionHandler(parser.get(), DocumentBuilder::startCdata, DocumentBuilder::endCdata);
    XML_SetCommentHandler(parser.get(), DocumentBuilder::comment);
    XML_SetProcessingInstructionHandler(parser.get(), DocumentBuilder::processingInstruction);
    XML_SetStartDoctypeDeclHandler(parser.get(), DocumentBuilder::refuseDocumentType);

    // All bytes go in with one final call, so expat's byte positions are offsets into bytes, as
    // raw() expects. Malformed XML, a refused document type and an exceeded limit all give
    // nullopt.
    if (XML_Parse(parser.get(), bytes.constData(), int(bytes.size()), XML_TRUE) != XML_STATUS_OK || builder.failed()
        || !builder.finishedAtDocument())
        return std::nullopt;
    document.m_trailing = builder.rest();
    return document;
}

// An unmodified parsed tree gives its source text back, including the prolog and what follows the
// root.
QString Document::toString() const
{
    QString out;
    m_document->write(out);
    out += m_trailing;
    return out;
}

} // namespace model::xml
