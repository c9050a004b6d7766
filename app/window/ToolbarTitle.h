#pragma once

#include "app/model/LibraryRecords.h"

#include <QString>

#include <optional>

namespace window {

// What the toolbar's title block reads: the library's count line, the
// previewed frame's video position and the block's tooltip.
namespace ToolbarTitle {

// "42 frames", with " · Indexing…" while the current folder is indexed.
QString countLine(qsizetype shown, bool indexing);
// The provenance's timecode ("≈ " in front when its timestamp is
// approximate), else the frame's own timecode; none when neither exists.
std::optional<QString> videoPosition(const model::FrameItem &frame);
// The library title in the grid (or without a frame); in the viewer the
// frame's title, its position and its metadata warning, one a line.
QString help(const QString &libraryTitle, bool preview, const std::optional<model::FrameItem> &frame);

} // namespace ToolbarTitle

} // namespace window
