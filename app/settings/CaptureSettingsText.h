#pragma once

// The Capture page's decisions without widgets: the connection word of its
// first row, the default folder's options, the folder "Show in Finder"
// reveals, and the option titles.

#include "app/model/CaptureSettings.h"
#include "app/model/LibraryRecords.h"
#include "app/preferences/ScreenshotFallbackMode.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace settings {

// "Browsers · " and the first word that holds: Checking…, Connected (access
// "Ready"), Setup required (access "Setup Required"), else Disconnected.
QString captureConnectionTitle(bool checking, const QString &access);

struct CaptureFolderOption
{
    QString title;
    QString value;

    friend bool operator==(const CaptureFolderOption &, const CaptureFolderOption &) = default;
};

// "Choose a folder" (empty id); "Unavailable folder" (the default id) when the
// id is set but names no folder outside the samples; then every folder
// outside the samples, in the library's order, whatever its status.
QList<CaptureFolderOption> captureFolderOptions(const QString &defaultID, const QList<model::LibraryFolder> &folders);
// The location of the first folder with the default id, samples included.
std::optional<QUrl> captureFolderLocation(const QString &defaultID, const QList<model::LibraryFolder> &folders);

// The chord's label, or "Unassigned" without one.
QString captureShortcutText(const QString &label);

QString captureFormatTitle(model::CaptureImageFormat format);
QString captureQualityTitle(model::CaptureJPGQuality quality);
QString screenshotFallbackTitle(preferences::ScreenshotFallbackMode mode);

} // namespace settings
