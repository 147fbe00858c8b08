#pragma once

// Large blocks of memory and the C library's heaps.
//
// By default the C library maps each block of 128 KiB or more on its own, but after such a
// block is freed it raises that threshold to the freed block's size (up to 32 MiB) and keeps
// later blocks of that size in its heaps. A heap's free memory at its top stays resident,
// and the heaps of threads other than the first are not trimmed back: after one response
// body of 20 MB had been read, edited and sent, the process kept about twice that much for
// good, and the next body was placed beside it.

namespace qm {

// From now on every block of kLargeBlockBytes or more is mapped on its own and goes back to
// the system as soon as it is freed; the threshold no longer moves. Process-wide; calling it
// again changes nothing.
void mapLargeBlocksOnTheirOwn();

inline constexpr int kLargeBlockBytes = 1 << 20;

}  // namespace qm
