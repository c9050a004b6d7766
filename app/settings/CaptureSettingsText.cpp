/*
 * Chooses the Capture page's titles and resolves its default folder from an id and the library's
 * folder list. The two folder functions treat samples differently: the options leave them out,
 * while the location lookup accepts them. No state is kept between calls.
 */
#include "app/settings/CaptureSettingsText.h"

namespace settings {

QString captureConnectionTitle(bool checking, const QString &access)
{
    QString word;
    if (checking)
        word = QStringLiteral("Checking…");
    else if (access == QLatin1String("Ready"))
        word = QStringLiteral("Connected");
    else if (access == QLatin1String("Setup Required"))
        word = QStringLiteral("Setup required");
    else
        word = QStringLiteral("Disconnected");
    return QStringLiteral("Browsers · ") + word;
}

QList<CaptureFolderOption> captureFolderOptions(const QString &defaultID, const QList<model::LibraryFolder> &folders)
{
    QList<CaptureFolderOption> options{{QStringLiteral("Choose a folder"), QString()}};
    // Collected apart from the result, because the "Unavailable folder" entry stands before the
    // real folders but is known to be needed only after all of them were seen.
    QList<CaptureFolderOption> offered;
    bool named = false;
    for (const model::LibraryFolder &folder : folders) {
        // Skipped before the id is compared, so a default that names a sample is listed as
        // unavailable. With default "b" and folders "a" and sample "b", the values are empty, "b",
        // "a".
        if (folder.isSample)
            continue;
        offered.append({folder.name, folder.id});
        named = named || folder.id == defaultID;
    }
    if (!defaultID.isEmpty() && !named)
        options.append({QStringLiteral("Unavailable folder"), defaultID});
    return options + offered;
}

std::optional<QUrl> captureFolderLocation(const QString &defaultID, const QList<model::LibraryFolder> &folders)
{
    for (const model::LibraryFolder &folder : folders) {
        if (folder.id != defaultID)
            continue;
        // The first folder with the id decides; if it has no URL, later folders are not tried.
        if (!folder.url)
            return std::nullopt;
        return folder.url->toQUrl();
    }
    return std::nullopt;
}

QString captureShortcutText(const QString &label)
{
    return label.isEmpty() ? QStringLiteral("Unassigned") : label;
}

QString captureFormatTitle(model::CaptureImageFormat format)
{
    return model::toString(format).toUpper();
}

QString captureQualityTitle(model::CaptureJPGQuality quality)
{
    switch (quality) {
    case model::CaptureJPGQuality::high:
        return QStringLiteral("High");
    case model::CaptureJPGQuality::balanced:
        return QStringLiteral("Balanced");
    case model::CaptureJPGQuality::smaller:
        return QStringLiteral("Smaller file");
    }
    // Reached only by a value outside the listed qualities.
    return {};
}

QString screenshotFallbackTitle(preferences::ScreenshotFallbackMode mode)
{
    switch (mode) {
    case preferences::ScreenshotFallbackMode::ask:
        return QStringLiteral("Ask each time");
    case preferences::ScreenshotFallbackMode::automatic:
        return QStringLiteral("Automatically");
    case preferences::ScreenshotFallbackMode::never:
        return QStringLiteral("Never");
    }
    return {};
}

} // namespace settings
