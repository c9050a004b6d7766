#pragma once

// The raw Ed25519 check that the release history and the update feed share:
// a detached signature over the exact bytes of a document.

#include <QByteArray>

#include <stdexcept>

namespace updates {

// OpenSSL refused the public key; what() is its reason.
class Ed25519KeyError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Whether `signature` signs `data` under the raw 32-byte `publicKey`. Throws
// Ed25519KeyError when the key is not a usable Ed25519 key.
bool ed25519SignatureValid(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey);

} // namespace updates
