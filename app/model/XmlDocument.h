#pragma once

// A small XML tree for XMP packets. Parsed content keeps its exact source
// text, so that a packet written back after a merge is unchanged outside the
// declarations and elements that were added. No document type, entity
// declaration or external entity is ever processed.

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace model::xml {

// Text for XML character data (attribute = false) or a double-quoted attribute
// value: markup characters and CR as references, and tab and LF in attributes.
QString escaped(const QString &text, bool attribute);

// QString::fromUtf8() that keeps a leading U+FEFF as a character (fromUtf8
// drops it as a byte order mark, which inside a document it is not).
QString textFromUtf8(QByteArrayView bytes);

class DocumentBuilder;

struct Limits
{
    // Nodes reached through child lists, the document node included.
    int maximumNodes = 8192;
    // Depth of any such node: the document node is 0, the root element 1.
    int maximumDepth = 31;
};

class Node
{
public:
    enum class Kind { document, element, attribute, text, comment, processingInstruction };

    explicit Node(Kind kind) : m_kind(kind) {}
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    Kind kind() const { return m_kind; }
    bool isElement() const { return m_kind == Kind::element; }
    Node *parent() const { return m_parent; }

    // Elements and attributes; empty for the other kinds.
    const QString &namespaceUri() const { return m_namespaceUri; }
    const QString &localName() const { return m_localName; }
    const QString &qualifiedName() const { return m_qualifiedName; }

    // The text of a text node, the value of an attribute, the content of a comment.
    const QString &value() const { return m_value; }
    // An attribute's value, or the concatenated text children of an element.
    QString textContent() const;

    const std::vector<std::unique_ptr<Node>> &children() const { return m_children; }
    const std::vector<std::unique_ptr<Node>> &attributes() const { return m_attributes; }
    QList<const Node *> elementChildren() const;

    struct NamespaceDeclaration
    {
        QString prefix;
        QString uri;
    };
    // Declared on this element, in source order, then the added ones.
    const std::vector<NamespaceDeclaration> &namespaceDeclarations() const { return m_declarations; }
    // The namespace bound to the prefix in scope of this element.
    std::optional<QString> namespaceForPrefix(const QString &prefix) const;

    // Building.
    static std::unique_ptr<Node> makeElement(const QString &namespaceUri, const QString &qualifiedName);
    static std::unique_ptr<Node> makeText(const QString &text);
    void declareNamespace(const QString &prefix, const QString &uri);
    void addAttribute(const QString &namespaceUri, const QString &qualifiedName, const QString &value);
    Node &appendChild(std::unique_ptr<Node> child);

private:
    friend class Document;
    friend class DocumentBuilder;

    void write(QString &out) const;

    Kind m_kind;
    Node *m_parent = nullptr;
    QString m_namespaceUri;
    QString m_localName;
    QString m_qualifiedName;
    QString m_value;
    std::vector<std::unique_ptr<Node>> m_children;
    std::vector<std::unique_ptr<Node>> m_attributes;
    std::vector<NamespaceDeclaration> m_declarations;

    // Source text of a parsed node: the whole node for text, comments and
    // processing instructions, the start tag for elements (with any prolog
    // text before it), and the end tag (empty in the empty-element form).
    bool m_parsed = false;
    bool m_cdata = false;
    QString m_rawStart;
    QString m_rawEnd;
    std::size_t m_parsedDeclarations = 0;
    std::size_t m_parsedChildren = 0;
};

class Document
{
public:
    // A well-formed document within the limits; nothing otherwise. The text
    // must hold no document type or entity declaration (the caller checks).
    static std::optional<Document> parse(const QString &text, const Limits &limits = {});
    // parse() of text already in UTF-8 (the caller checks it is valid UTF-8).
    static std::optional<Document> parseUtf8(const QByteArray &bytes, const Limits &limits = {});

    Document(Document &&) = default;
    Document &operator=(Document &&) = default;

    Node &root() { return *m_document; }
    const Node &root() const { return *m_document; }

    // Parsed content comes out exactly as it was read; new nodes are written
    // without indentation.
    QString toString() const;

private:
    friend class DocumentBuilder;

    Document() = default;

    std::unique_ptr<Node> m_document;
    QString m_trailing;
};

} // namespace model::xml
