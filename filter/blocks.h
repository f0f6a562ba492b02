// SPDX-License-Identifier: ISC
#pragma once

#include <cstddef>

// The blocks filter reads its file in and gathers its output in. The tests place signs and
// line ends across their edges, so they take the sizes from here.
inline constexpr std::size_t readBlockBytes = 1 << 18;
inline constexpr std::size_t writeBlockBytes = 1 << 16;
