#pragma once

#include <QString>

namespace favoritesync {

// The key that names an account's favorites in the personal-state store: 64
// lowercase hexadecimal digits of SHA-256 over the UTF-8 of the account's
// namespace, a line feed and the user's record name.
QString accountKey(const QString &accountNamespace, const QString &recordName);

} // namespace favoritesync
