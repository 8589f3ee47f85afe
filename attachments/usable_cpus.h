#pragma once

namespace attachments {

// The CPUs this process may run on (its affinity mask), which under taskset,
// a container's cpuset or a batch scheduler is fewer than the machine has.
// Falls back to the machine's count when the mask cannot be read, then to 1.
unsigned UsableCpuCount();

} // namespace attachments
