#pragma once

// Attachments as the reader makes them, for the feedback tests.

#include "app/feedback/FeedbackContext.h"
#include "app/feedback/FeedbackDraft.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace feedbacktest {

inline feedback::FeedbackAttachment makeAttachment(const QByteArray &data,
                                                   const QString &filename = QStringLiteral("shot.png"),
                                                   const QString &mimeType = QStringLiteral("image/png"))
{
    return {.id = QUuid::createUuid(),
            .filename = filename,
            .mimeType = mimeType,
            .data = data,
            .sha256 = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex())};
}

// Reproducible bytes of every value, CR and LF included.
inline QByteArray noiseBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

inline feedback::FeedbackContext sampleContext()
{
    return {.appVersion = QStringLiteral("1.4.0"),
            .appBuild = QStringLiteral("140"),
            .releaseChannel = QStringLiteral("beta"),
            .macOSVersion = QStringLiteral("12.0.0")};
}

inline feedback::FeedbackDiagnostics sampleDiagnostics()
{
    return {.hardwareModel = std::nullopt,
            .cpuArchitecture = QStringLiteral("x86_64"),
            .locale = QStringLiteral("de-DE"),
            .preferredLanguage = std::nullopt};
}

} // namespace feedbacktest
