/*
 * Wraps OpenSSL's one-shot Ed25519 verification. The raw key bytes are first turned into an
 * EVP_PKEY, and a refused key is thrown as Ed25519KeyError, while a failed setup or a signature
 * that does not match comes back as false. The error queue of OpenSSL is shared by the whole
 * thread, so the failure and verification paths empty it before they leave.
 */
#include "app/updates/Ed25519Signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace updates {
namespace {

std::string ed25519OpenSslError()
{
    char text[256] = {};
    // Takes the oldest queued error; the clear that follows drops the others, which would
    // otherwise show up in a later, unrelated OpenSSL call.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "The public key is not an Ed25519 key.";
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

struct Ed25519PkeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct Ed25519MdCtxFree
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

} // namespace

bool ed25519SignatureValid(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey)
{
    const std::unique_ptr<EVP_PKEY, Ed25519PkeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                    std::size_t(publicKey.size())));
    if (!key)
        throw Ed25519KeyError(ed25519OpenSslError());
    const std::unique_ptr<EVP_MD_CTX, Ed25519MdCtxFree> context(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL refuses a
    // separate digest for it.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        ERR_clear_error();
        return false;
    }
    const int result = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                                        std::size_t(signature.size()),
                                        reinterpret_cast<const unsigned char *>(data.constData()),
                                        std::size_t(data.size()));
    ERR_clear_error();
    // The result can also be negative on an error, so only 1 counts as a match.
    return result == 1;
}

} // namespace updates
