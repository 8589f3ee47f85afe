#include "attachments/usable_cpus.h"

#include <sched.h>

#include <cerrno>

#include <memory>
#include <thread>

namespace attachments {

unsigned UsableCpuCount()
{
    // A mask sized for machines beyond CPU_SETSIZE (1024): the call fails
    // with EINVAL when the kernel's mask is larger than the one given.
    for (int cpus = 1024; cpus <= 1 << 18; cpus *= 4) {
        const size_t size = CPU_ALLOC_SIZE(cpus);
        const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> mask(CPU_ALLOC(cpus), [](cpu_set_t* set) { CPU_FREE(set); });
        if (!mask) break;
        CPU_ZERO_S(size, mask.get());
        if (::sched_getaffinity(0, size, mask.get()) == 0) {
            const int count = CPU_COUNT_S(size, mask.get());
            if (count > 0) return static_cast<unsigned>(count);
            break;
        }
        if (errno != EINVAL) break;
    }
    // 0 when the system cannot tell.
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

} // namespace attachments
