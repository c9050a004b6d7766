#pragma once

#include <QString>

#include <optional>

namespace shell {

// Checks, before any Qt GUI object exists, that the windowing platform Qt will
// use can be reached. Returns one sentence for the user when it cannot; Qt
// itself would abort the process instead.
std::optional<QString> displayProblem();

} // namespace shell
