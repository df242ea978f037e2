#pragma once
// Movable memory blocks shared by the program and the image libraries.
// A handle names a block; Lock gives its current address until Unlock.
#include <cstddef>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* HGLOBAL;

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

__attribute__((visibility("default"))) HGLOBAL GlobalAlloc(unsigned flags, size_t bytes);
__attribute__((visibility("default"))) HGLOBAL GlobalReAlloc(HGLOBAL h, size_t bytes,
                                                             unsigned flags);
__attribute__((visibility("default"))) void* GlobalLock(HGLOBAL h);
/// Returns nonzero while the block is still locked by someone else.
__attribute__((visibility("default"))) int GlobalUnlock(HGLOBAL h);
__attribute__((visibility("default"))) size_t GlobalSize(HGLOBAL h);
/// Returns null on success, the handle itself on failure (an unknown or locked handle).
__attribute__((visibility("default"))) HGLOBAL GlobalFree(HGLOBAL h);

/// Blocks allocated and not yet freed, and calls of GlobalFree with a handle that names no
/// block (a double release); tests read these to prove an owner releases exactly once.
__attribute__((visibility("default"))) size_t GlobalLiveBlockCount(void);
__attribute__((visibility("default"))) size_t GlobalBadFreeCount(void);

#ifdef __cplusplus
}
#endif
