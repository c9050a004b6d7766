// Precompiled for test executables, beside their layer's headers.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/QtPrinters.h"
