#pragma once

// The signed update feed: which builds are published, where their archives
// are and what they must hash to. Checked against the build's Ed25519 key
// before any of it is parsed, then decoded strictly.

#include "app/updates/updater/UpdateFramework.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace updater {

// A feed that cannot be used; what() and sentence() are one sentence.
class FeedError : public std::runtime_error
{
public:
    explicit FeedError(const QString &sentence) : std::runtime_error(sentence.toStdString()), m_sentence(sentence) {}
    const QString &sentence() const { return m_sentence; }

    static QString notVerified();
    static QString unsupported();

private:
    QString m_sentence;
};

struct FeedEntry
{
    std::int64_t build = 0;
    FeedItem item;
};

struct Feed
{
    static constexpr qsizetype documentLimit = 2'000'000;
    static constexpr qsizetype signatureLimit = 1'024;

    std::vector<FeedEntry> entries;

    // Checks the signature file (base64 text, whitespace around it allowed)
    // over the exact bytes of `data` with the raw Ed25519 `publicKey`, then
    // decodes {schemaVersion: 1, items: [...]}. Throws FeedError.
    static Feed verified(const QByteArray &data, const QByteArray &signatureFile, const QByteArray &publicKey);
};

struct OfferRules
{
    std::int64_t installedBuild = 0;
    // Channels besides the default one.
    QSet<QString> allowedChannels;
    // Nothing at or below it is offered (a scheduled check honours the
    // user's skip).
    std::optional<std::int64_t> skippedBuild;
    // The running system, dotted numbers ("12.4.0").
    QString systemVersion;
};

// The highest build above the installed one that these rules allow.
std::optional<FeedEntry> chooseOffer(const Feed &feed, const OfferRules &rules);

// Dotted numbers compared number by number, missing parts as 0: whether
// `running` is at least `minimum`.
bool systemVersionSatisfies(const QString &running, const QString &minimum);

} // namespace updater
