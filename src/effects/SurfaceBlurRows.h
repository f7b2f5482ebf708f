#pragma once

#include <cstdint>

// The row kernels of the surface blur, one table per instruction set; every table gives the same
// bits (SurfaceBlurRows.inc).
struct SurfaceBlurRowKernels
{
    void (*verticalStats)(const uint8_t* r, const uint8_t* g, const uint8_t* b, int count, uint32_t* const v[9],
                          bool add);
    void (*boxStats)(const uint32_t* in, int count, int r, uint32_t* out);
    void (*coefficientRow)(const uint32_t* const s[9], int count, double n, double e, int32_t* const out[12]);
    void (*verticalCoefficients)(int32_t* const row[12], int count, int64_t* const v[12], bool add);
    void (*boxCoefficients)(const int64_t* in, int count, int r, int64_t* out);
    void (*outputRow)(const int64_t* const h[12], const uint8_t* r, const uint8_t* g, const uint8_t* b,
                      const uint8_t* a, int count, double n, uint32_t* out);
    // out[i] = x[i] / d[i], as the coefficients take their quotients (for the tests).
    void (*quotients)(const double* x, const double* d, int count, double* out);
    void (*slideStats)(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* lr, const uint8_t* lg,
                       const uint8_t* lb, int count, uint32_t* const v[9]);
    void (*slideCoefficients)(int32_t* const entering[12], int32_t* const leaving[12], int count, int64_t* const v[12]);
    // out[i] = v[i] in 2^-20 fixed point, as the coefficients are stored (for the tests).
    void (*fixedPoints)(const double* v, int count, int32_t* out);
    // The coefficient column sums in 32-bit modular arithmetic (exact for the windows whose true sums fit
    // 32 bits; the caller checks that from the rows' largest coefficients): a row added, or one entering
    // and one leaving; each returns the largest magnitude of the added or entering row's twelve planes
    // (every value within +-2^30). The box sums along the row are boxStats's; outputRow32 reads the sums
    // as signed.
    int32_t (*verticalCoefficients32)(int32_t* const row[12], int count, uint32_t* const v[12]);
    int32_t (*slideCoefficients32)(int32_t* const entering[12], int32_t* const leaving[12], int count,
                                   uint32_t* const v[12]);
    void (*outputRow32)(const uint32_t* const h[12], const uint8_t* r, const uint8_t* g, const uint8_t* b,
                        const uint8_t* a, int count, double n, uint32_t* out);
    // Pixels k x step, k < count, of a row split into channel planes (the guide's rows inside the source).
    void (*splitRow)(const uint32_t* row, int step, int count, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a);
    // Channel planes joined into count pixels.
    void (*joinRow)(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a, int count, uint32_t* out);
    // count pixels to row[k x step]; the places between are left alone.
    void (*storeRow)(const uint32_t* pixels, int count, int step, uint32_t* row);
};

const SurfaceBlurRowKernels& surfaceBlurRowsBaseline();
// Null when the processor lacks the instructions.
const SurfaceBlurRowKernels* surfaceBlurRowsAvx2();
const SurfaceBlurRowKernels* surfaceBlurRowsAvx512();
