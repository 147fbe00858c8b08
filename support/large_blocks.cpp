#include "support/large_blocks.h"

#include <malloc.h>

#include <mutex>

namespace qm {

void mapLargeBlocksOnTheirOwn() {
    static std::once_flag once;
    // Setting the threshold also stops the library from moving it.
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes); });
}

}  // namespace qm
