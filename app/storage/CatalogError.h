#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace storage {

// The folder and metadata errors of the catalog and the file operations.
class CatalogError : public std::exception
{
public:
    enum class Kind { unsupportedManifest, unsafeMetadataLocation, unavailable, missingMetadata };

    explicit CatalogError(Kind kind);

    Kind kind() const { return m_kind; }
    QString message() const { return QString::fromUtf8(m_utf8); }
    const char *what() const noexcept override { return m_utf8.constData(); }

    static const char *messageFor(Kind kind);

private:
    Kind m_kind;
    QByteArray m_utf8;
};

// The error of the journaled file operations; its description is the message.
class FileOperationError : public std::exception
{
public:
    explicit FileOperationError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace storage
