/*
 * Derives a fixed-length key, 64 lower-case hex digits of SHA-256, from an account's namespace and
 * record name.
 */
#include "app/sync/AccountKey.h"

#include <QCryptographicHash>

namespace favoritesync {

QString accountKey(const QString &accountNamespace, const QString &recordName)
{
    // The newline keeps "ab" with "c" apart from "a" with "bc".
    const QByteArray text = accountNamespace.toUtf8() + '\n' + recordName.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

} // namespace favoritesync
