// SPDX-License-Identifier: MIT
#pragma once

#include "model/fileentry.h"

#include <cstddef>
#include <vector>

namespace desktop {

// The positions of `entries` in QString order of their paths (UTF-16 code units, then length):
// the listed order when the list is not shuffled.
std::vector<size_t> pathOrder(const std::vector<EntryHandle>& entries);

} // namespace desktop
