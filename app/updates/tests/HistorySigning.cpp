/*
 * Runs command-line tools to completion and uses them to build signed release-history fixtures: an
 * Ed25519 key, raw signatures and the JSON text they cover. Constructing a signer writes the
 * private key file first and then derives the public half from it, so that signing later needs
 * only that file. Signing passes its data through two fixed file names in the signer's folder, so
 * signers that share a folder must take turns.
 */
#include "app/updates/tests/HistorySigning.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <stdexcept>

namespace updates::testing {

QByteArray runTool(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    // Keeps error output out of the returned bytes; it only goes into the exception text.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStandardPaths::findExecutable(program), arguments);
    if (!process.waitForStarted(10'000))
        throw std::runtime_error("cannot start " + program.toStdString());
    process.write(input);
    // A tool that reads its input to the end would otherwise wait until the 60 s limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + " failed: " + process.readAllStandardError().toStdString());
    return process.readAllStandardOutput();
}

HistorySigner::HistorySigner(const QString &folder, const QString &name)
    : m_folder(folder), m_key(folder + u'/' + name + QStringLiteral(".pem"))
{
    runTool(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                        QStringLiteral("ed25519"), QStringLiteral("-out"), m_key});
    // The DER form of an Ed25519 public key ends with the 32 raw key bytes, hence the tail. The
    // second "sh" fills $0, which makes the key path $1.
    m_publicKeyBase64 = QString::fromLatin1(
        runTool(QStringLiteral("sh"),
                {QStringLiteral("-c"), QStringLiteral("openssl pkey -in \"$1\" -pubout -outform DER | tail -c 32 | base64"),
                 QStringLiteral("sh"), m_key})
            .trimmed());
}

QByteArray HistorySigner::publicKey() const
{
    return QByteArray::fromBase64(m_publicKeyBase64.toLatin1());
}

QByteArray HistorySigner::sign(const QByteArray &data) const
{
    const QString input = m_folder + QStringLiteral("/to-sign.bin");
    const QString output = m_folder + QStringLiteral("/signature.bin");
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        throw std::runtime_error("cannot write the data to sign");
    // Flushes the buffered bytes before openssl opens the file by name.
    file.close();
    runTool(QStringLiteral("openssl"), {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"),
                                        QStringLiteral("-inkey"), m_key, QStringLiteral("-in"), input,
                                        QStringLiteral("-out"), output});
    QFile signature(output);
    if (!signature.open(QIODevice::ReadOnly))
        throw std::runtime_error("no signature");
    return signature.readAll();
}

QByteArray historyDocument(const QStringList &releases, int schemaVersion)
{
    // The releases go in last, so a percent sequence in their text is not taken for a placeholder.
    return QStringLiteral("{\n  \"schemaVersion\": %1,\n  \"releases\": [\n    %2\n  ]\n}\n")
        .arg(schemaVersion)
        .arg(releases.join(QStringLiteral(",\n    ")))
        .toUtf8();
}

QString releaseJson(int build, const char *channel, const char *version, const char *date)
{
    return QStringLiteral(R"({"version": "%1", "build": %2, "date": "%3", "channel": "%4", )"
                          R"("minimumSystemVersion": "12.0", )"
                          R"("notes": {"new": ["Line %2"], "improvements": [], "fixes": ["Fix %2"]}})")
        .arg(QString::fromUtf8(version))
        .arg(build)
        .arg(QString::fromUtf8(date), QString::fromUtf8(channel));
}

} // namespace updates::testing
