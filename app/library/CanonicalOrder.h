#pragma once

#include "app/model/LibraryRecords.h"

#include <QList>

#include <optional>
#include <stop_token>
#include <vector>

namespace library {

// The positions of the frames in the canonical order: added, then the id by
// code point of its NFC form; nothing when they already are in that order.
// Throws model::BuildCancelled when `stop` is triggered.
std::optional<std::vector<qsizetype>> canonicalFrameOrder(const QList<model::FrameItem> &frames,
                                                          std::stop_token stop = {});

} // namespace library
