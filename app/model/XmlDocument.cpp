#include "app/model/XmlDocument.h"

#include <QXmlStreamReader>

#include <utility>

namespace model::xml {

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

namespace {

QString localPart(const QString &qualifiedName)
{
    const qsizetype colon = qualifiedName.indexOf(QLatin1Char(':'));
    return colon < 0 ? qualifiedName : qualifiedName.mid(colon + 1);
}

} // namespace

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

Node &Node::appendChild(std::unique_ptr<Node> child)
{
    child->m_parent = this;
    m_children.push_back(std::move(child));
    return *m_children.back();
}

void Node::write(QString &out) const
{
    switch (m_kind) {
    case Kind::document:
        for (const auto &child : m_children)
            child->write(out);
        return;
    case Kind::attribute:
        return;
    case Kind::text:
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
    const bool gainsChildren = m_children.size() > m_parsedChildren;
    QString start = m_rawStart;
    // The start tag ends in ">" or, in the empty-element form, "/>".
    const qsizetype close = start.size() - (emptyForm ? 2 : 1);
    if (emptyForm && gainsChildren)
        start.replace(close, 2, QStringLiteral(">"));
    start.insert(close, added);
    out += start;
    for (const auto &child : m_children)
        child->write(out);
    if (emptyForm && gainsChildren)
        out += QLatin1String("</") + m_qualifiedName + QLatin1Char('>');
    else
        out += m_rawEnd;
}

std::optional<Document> Document::parse(const QString &text, const Limits &limits)
{
    Document document;
    document.m_document = std::make_unique<Node>(Node::Kind::document);
    document.m_document->m_parsed = true;

    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(true);

    Node *current = document.m_document.get();
    int depth = 0;
    int nodes = 1;
    qsizetype previous = 0;
    QString pending; // source text that belongs to the next node (the prolog between nodes)
    bool lastWasText = false;

    // The node's source text is the pending prolog and its own raw text.
    auto addChild = [&](std::unique_ptr<Node> node, const QString &raw) -> Node * {
        if (++nodes > limits.maximumNodes || depth + 1 > limits.maximumDepth)
            return nullptr;
        node->m_parsed = true;
        node->m_rawStart = std::exchange(pending, {}) + raw;
        return &current->appendChild(std::move(node));
    };

    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        qsizetype end = reader.characterOffset();
        // Text is only known to end when the reader has seen the next "<".
        if (token == QXmlStreamReader::Characters && !reader.isCDATA() && end > previous
            && text.at(end - 1) == QLatin1Char('<'))
            --end;
        const QString raw = text.mid(previous, end - previous);
        previous = end;

        switch (token) {
        case QXmlStreamReader::StartDocument:
            pending += raw;
            break;
        case QXmlStreamReader::StartElement: {
            auto element = std::make_unique<Node>(Node::Kind::element);
            element->m_namespaceUri = reader.namespaceUri().toString();
            element->m_localName = reader.name().toString();
            element->m_qualifiedName = reader.qualifiedName().toString();
            for (const auto &declaration : reader.namespaceDeclarations())
                element->m_declarations.push_back(
                    {declaration.prefix().toString(), declaration.namespaceUri().toString()});
            element->m_parsedDeclarations = element->m_declarations.size();
            Node *added = addChild(std::move(element), raw);
            if (!added)
                return std::nullopt;
            for (const auto &attribute : reader.attributes())
                added->addAttribute(attribute.namespaceUri().toString(), attribute.qualifiedName().toString(),
                                    attribute.value().toString());
            current = added;
            ++depth;
            break;
        }
        case QXmlStreamReader::EndElement:
            current->m_rawEnd = std::exchange(pending, {}) + raw;
            current->m_parsedChildren = current->m_children.size();
            current = current->m_parent;
            --depth;
            break;
        case QXmlStreamReader::Characters: {
            if (current == document.m_document.get()) {
                pending += raw;
                break;
            }
            if (lastWasText && !reader.isCDATA() && !current->m_children.empty()
                && current->m_children.back()->m_kind == Node::Kind::text && !current->m_children.back()->m_cdata) {
                Node &node = *current->m_children.back();
                node.m_value += reader.text().toString();
                node.m_rawStart += raw;
                break;
            }
            auto node = std::make_unique<Node>(Node::Kind::text);
            node->m_value = reader.text().toString();
            node->m_cdata = reader.isCDATA();
            if (!addChild(std::move(node), raw))
                return std::nullopt;
            break;
        }
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction: {
            const bool comment = token == QXmlStreamReader::Comment;
            auto node = std::make_unique<Node>(comment ? Node::Kind::comment : Node::Kind::processingInstruction);
            node->m_value = comment ? reader.text().toString()
                                    : reader.processingInstructionTarget().toString() + QLatin1Char(' ')
                    + reader.processingInstructionData().toString();
            if (!addChild(std::move(node), raw))
                return std::nullopt;
            break;
        }
        case QXmlStreamReader::EndDocument:
            pending += raw;
            break;
        case QXmlStreamReader::NoToken:
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return std::nullopt;
        }
        lastWasText = token == QXmlStreamReader::Characters && !reader.isCDATA();
    }
    if (reader.hasError() || current != document.m_document.get())
        return std::nullopt;
    document.m_trailing = pending + text.mid(previous);
    return document;
}

QString Document::toString() const
{
    QString out;
    m_document->write(out);
    out += m_trailing;
    return out;
}

} // namespace model::xml
