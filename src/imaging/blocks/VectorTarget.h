#pragma once

// The instruction set of a vector kernel file: a source named after its set (*Avx2.cpp, *Avx512.cpp,
// *Sse41.cpp, ...) that holds only kernels, run once CPU detection has chosen them. The file opens the
// set before its kernels and closes it after them:
//
//     #include "imaging/blocks/VectorTarget.h"
//     MORVANTA_VECTOR_TARGET_BEGIN("avx2,fma")
//     ... kernels ...
//     MORVANTA_VECTOR_TARGET_END
//
// GCC reads it as `#pragma GCC target`, in force to the end of the file. Clang ignores that pragma and
// reads it as the same target attribute on every function declared between the two; functions of the
// headers included before the opening keep the baseline set. The build stops when a kernel file opens
// no set (cmake/Morvanta.cmake), so a new kernel file needs nothing else.
#define MORVANTA_VECTOR_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define MORVANTA_VECTOR_TARGET_BEGIN(features)                                                                 \
    MORVANTA_VECTOR_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define MORVANTA_VECTOR_TARGET_END MORVANTA_VECTOR_PRAGMA(clang attribute pop)
#else
#define MORVANTA_VECTOR_TARGET_BEGIN(features) MORVANTA_VECTOR_PRAGMA(GCC target(features))
#define MORVANTA_VECTOR_TARGET_END
#endif
