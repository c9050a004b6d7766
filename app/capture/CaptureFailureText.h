#pragma once

#include "bridge/CaptureError.h"

#include <QString>

#include <exception>
#include <optional>

namespace capture {

// The sentence the app shows for a capture failure: the vocabulary's own,
// without a pointer to a settings page that the settings window does not have.
QString captureFailureText(bridge::ChromeCaptureError code);

// The sentence for a write of a frame into the capture folder (`folderName`
// at `folderPath`) that the file system refused for a cause the user can act
// on: no space left, no quota left, a read-only file system, no permission.
// It names the cause, the folder the failure happened in (the capture folder,
// or Quillmote's own data folder that keeps the save's journal) and what to
// do. None for any other failure.
std::optional<QString> saveFailureText(const std::exception_ptr &failure, const QString &folderName,
                                       const QString &folderPath);

} // namespace capture
