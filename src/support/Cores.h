// How many processor cores this process may run on.
#pragma once

namespace vela {

// The cores the process's affinity mask allows (so a program started under `taskset`
// counts only those), at least 1.
unsigned AvailableCores();

}  // namespace vela
