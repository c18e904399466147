// The JSON value bound of the engine's data files (style packs and their
// index, custom styles, data configuration lists and answers).
#pragma once

namespace _zenmo_framework {

// Their readers keep a few dozen to a few hundred bytes a value, so three
// times the JSON reader's default stays within half a gigabyte while lists
// of a few MB, hundreds of thousands of entries, still read.
constexpr int kDataFileMaxValues = 1500000;

}  // namespace _zenmo_framework
