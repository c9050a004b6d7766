#pragma once

// Ed25519 keys and signatures made with the openssl command, as a publisher
// makes them, for signed release history fixtures.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace updates::testing {

// Runs a program to its end; throws when it cannot start or fails.
QByteArray runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {});

class HistorySigner
{
public:
    // A new key ("openssl genpkey -algorithm ed25519") in `folder`.
    explicit HistorySigner(const QString &folder, const QString &name = QStringLiteral("history"));

    // "openssl pkey -pubout -outform DER | tail -c 32 | base64", as text and decoded.
    const QString &publicKeyBase64() const { return m_publicKeyBase64; }
    QByteArray publicKey() const;
    // "openssl pkeyutl -sign -rawin": the 64 raw signature bytes.
    QByteArray sign(const QByteArray &data) const;

private:
    QString m_folder;
    QString m_key;
    QString m_publicKeyBase64;
};

// A history document as a publisher writes it: one release per entry of
// `releases` (a JSON text each), pretty enough to carry whitespace.
QByteArray historyDocument(const QStringList &releases, int schemaVersion = 1);
// One release object with every key.
QString releaseJson(int build, const char *channel = "stable", const char *version = "1.0",
                    const char *date = "2026-03-04");

} // namespace updates::testing
