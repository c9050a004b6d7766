#pragma once

#include "app/analytics/UsageEnvelope.h"

namespace analytics {

// Whether an envelope is well formed and its event exactly what the
// vocabulary would produce.
namespace UsageValidation {

bool valid(const UsageEnvelope &envelope);

} // namespace UsageValidation
} // namespace analytics
