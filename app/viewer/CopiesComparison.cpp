/*
 * Orders the copies of one capture, puts their metadata into display text and compares their image
 * content by digest. The namespace functions keep no state and work from the frames and the digest
 * map they are given. CopiesDigestRun fills that map: start() empties it and launches a coroutine
 * that has a pool thread hash one file at a time. A stop source shared by object and coroutine
 * marks a replaced or cancelled run.
 */
#include "app/viewer/CopiesComparison.h"

#include "app/model/ImageProvenanceCodec.h"
#include "app/model/NumberText.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace viewer {

namespace CopiesComparison {

library::FrameList sorted(library::FrameList copies)
{
    std::ranges::stable_sort(copies, [](const model::FrameItem &a, const model::FrameItem &b) {
        return a.url.toLocalFile() < b.url.toLocalFile();
    });
    return copies;
}

bool metadataDiffer(const library::FrameList &copies)
{
    // Comparing with the first record found is enough. Copies without provenance are skipped, so
    // fewer than two records count as matching.
    std::optional<model::FrameProvenance> first;
    for (const model::FrameItem &copy : copies) {
        if (!copy.provenance)
            continue;
        if (!first)
            first = copy.provenance;
        else if (!(*first == *copy.provenance))
            return true;
    }
    return false;
}

QString subtitle(const library::FrameList &copies)
{
    return model::countedNoun(copies.size(), QStringLiteral("file"), QStringLiteral("files")) + QStringLiteral(" · ") +
           (metadataDiffer(copies) ? QStringLiteral("Metadata differs") : QStringLiteral("Metadata matches"));
}

QString runKey(const library::FrameList &copies)
{
    QString key;
    // The null character keeps one copy's text from running into the next. The order of the copies
    // is part of the key.
    for (const model::FrameItem &copy : copies)
        key += copy.id + copy.imageRevision + QChar(0);
    return key;
}

bool imagesDiffer(const Digests &digests)
{
    const QList<QString> values = digests.values();
    return QSet<QString>(values.cbegin(), values.cend()).size() >= 2;
}

QString label(const QString &frameID, const Digests &digests)
{
    // Checked first, so a copy that could not be hashed gets this text even when the others
    // differ.
    if (!digests.contains(frameID))
        return QStringLiteral("Not compared");
    if (imagesDiffer(digests))
        return QStringLiteral("Different versions present");
    // All digests are equal here and this copy's own is among them, so a size of 1 means nothing
    // to compare with yet.
    if (digests.size() >= 2)
        return QStringLiteral("Matches compared copies");
    return QStringLiteral("Waiting for another copy");
}

std::optional<QString> fileDigest(const QString &path, std::stop_token stop)
{
    // Local files only: every file of a connected folder is resident here.
    if (stop.stop_requested())
        return std::nullopt;
    // An exception becomes "no digest" here instead of travelling through the future into the
    // awaiting coroutine.
    try {
        const QString digest = model::ImageProvenanceCodec::contentDigest(path);
        if (digest.isEmpty())
            return std::nullopt;
        return digest;
    } catch (...) {
        return std::nullopt;
    }
}

QString videoPosition(const model::FrameItem &copy)
{
    if (!copy.provenance || !copy.provenance->videoTimeSeconds)
        return QStringLiteral("Not saved");
    const double seconds = *copy.provenance->videoTimeSeconds;
    // Shortest digits that read back as the same number: 12 gives "12" and gains ".0", while 12.5
    // and exponent forms stay as they are.
    QString text = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(seconds) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text + QStringLiteral(" seconds");
}

QString timezone(const model::FrameItem &copy)
{
    if (!copy.provenance)
        return QStringLiteral("Unknown");
    const std::int64_t offset = copy.provenance->timezoneOffsetSeconds;
    // The sign comes off before dividing: -19800 gives 5 hours and 330 - 300 = 30 minutes, shown
    // as "UTC−05:30".
    const std::int64_t s = offset < 0 ? -offset : offset;
    const std::int64_t hours = s / 3600;
    const std::int64_t minutes = s / 60 - 60 * hours;
    return QStringLiteral("UTC") + (offset < 0 ? QString(QChar(0x2212)) : QStringLiteral("+")) +
           QStringLiteral("%1:%2").arg(hours, 2, 10, QLatin1Char('0')).arg(minutes, 2, 10, QLatin1Char('0'));
}

QList<Row> rows(const model::FrameItem &copy, const QString &comparison)
{
    const QString path = copy.url.toLocalFile();
    const QLocale locale;
    const QDateTime added = copy.added.toDateTime();
    return {
        {QStringLiteral("Location"), QFileInfo(path).path()},
        {QStringLiteral("Title"), copy.title},
        {QStringLiteral("Source"), copy.sourceURL ? copy.sourceURL->text() : QStringLiteral("Not saved")},
        {QStringLiteral("Video position"), videoPosition(copy)},
        {QStringLiteral("Captured"), locale.toString(added.toLocalTime(), QLocale::ShortFormat) + QLatin1Char(' ') +
                                         locale.toString(added.toLocalTime().time(), QLocale::LongFormat)},
        {QStringLiteral("Capture timezone"), timezone(copy)},
        {QStringLiteral("Favorite"), copy.isFavorite ? QStringLiteral("Yes") : QStringLiteral("No")},
        {QStringLiteral("Favicon source"), copy.faviconURL ? copy.faviconURL->text() : QStringLiteral("Not saved")},
        {QStringLiteral("Image comparison"), comparison},
    };
}

} // namespace CopiesComparison

CopiesDigestRun::~CopiesDigestRun()
{
    cancel();
}

// Harmless without a run. Digests already stored stay, and no signal is emitted.
void CopiesDigestRun::cancel()
{
    if (m_stop)
        m_stop->request_stop();
    m_stop.reset();
    m_running = false;
}

void CopiesDigestRun::start(const library::FrameList &copies)
{
    cancel();
    m_digests.clear();
    Q_EMIT digestsChanged();
    m_stop = std::make_shared<std::stop_source>();
    // Set before run(), which for an empty list finishes inside this call and resets it.
    m_running = true;
    run(CopiesComparison::sorted(copies), m_stop);
}

QCoro::Task<void> CopiesDigestRun::run(library::FrameList copies, std::shared_ptr<std::stop_source> stop)
{
    // The object may be deleted during the wait, so this is tested before any member is touched
    // again.
    QPointer<CopiesDigestRun> self(this);
    for (const model::FrameItem &copy : copies) {
        if (stop->stop_requested())
            co_return;
        const QString path = copy.url.toLocalFile();
        const std::stop_token token = stop->get_token();
        auto future = QtConcurrent::run([path, token] { return CopiesComparison::fileDigest(path, token); });
        const std::optional<QString> digest = co_await future;
        if (!self || stop->stop_requested())
            co_return;
        // A copy without a digest stays out of the map, and the run goes on with the next.
        if (digest) {
            m_digests.insert(copy.id, *digest);
            Q_EMIT digestsChanged();
        }
    }
    m_running = false;
    Q_EMIT finished();
}

} // namespace viewer
