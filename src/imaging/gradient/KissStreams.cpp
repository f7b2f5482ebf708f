#include "imaging/gradient/KissStreams.h"

#include <algorithm>

#include <immintrin.h>

namespace {

using Columns = std::array<std::uint32_t, 32>;

std::uint32_t applyColumns(const Columns& m, std::uint32_t x)
{
    std::uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        r ^= m[size_t(i)] & (0u - ((x >> i) & 1u));
    return r;
}

// The map "b then a" (powers of one map commute, so the order is only for clarity).
Columns composeColumns(const Columns& a, const Columns& b)
{
    Columns r;
    for (size_t i = 0; i < 32; ++i)
        r[i] = applyColumns(a, b[i]);
    return r;
}

std::uint64_t mulMod(std::uint64_t a, std::uint64_t b, std::uint64_t m)
{
    return (a * b) % m; // both below 2^32
}

// Below this many draws per lane the jumps cost more than they save.
constexpr std::size_t MinChunk = 64;
// Draws kept for a serial start: a freshly seeded generator's multiply-with-carry words are below their
// moduli after at most three draws (unless one sits at its modulus, a fixed point).
constexpr std::size_t SerialStart = 4;

} // namespace

KissJump KissJump::ahead(std::uint64_t draws)
{
    KissJump result;
    for (std::uint32_t i = 0; i < 32; ++i)
        result.shiftColumns[i] = 1u << i;
    KissJump base;
    base.congMul = 69069u;
    base.congAdd = 1234567u;
    for (std::uint32_t i = 0; i < 32; ++i) {
        std::uint32_t v = 1u << i;
        v ^= v << 17;
        v ^= v >> 13;
        v ^= v << 5;
        base.shiftColumns[i] = v;
    }
    base.zMul = 36969u;
    base.wMul = 18000u;
    while (draws) {
        if (draws & 1u) {
            result.congAdd = base.congMul * result.congAdd + base.congAdd;
            result.congMul = base.congMul * result.congMul;
            result.shiftColumns = composeColumns(base.shiftColumns, result.shiftColumns);
            result.zMul = mulMod(result.zMul, base.zMul, zModulus);
            result.wMul = mulMod(result.wMul, base.wMul, wModulus);
        }
        draws >>= 1;
        if (!draws) break;
        base.congAdd = base.congMul * base.congAdd + base.congAdd;
        base.congMul = base.congMul * base.congMul;
        base.shiftColumns = composeColumns(base.shiftColumns, base.shiftColumns);
        base.zMul = mulMod(base.zMul, base.zMul, zModulus);
        base.wMul = mulMod(base.wMul, base.wMul, wModulus);
    }
    return result;
}

void KissJump::apply(KissRandom& g) const
{
    g.jcong = congMul * g.jcong + congAdd;
    g.jsr = applyColumns(shiftColumns, g.jsr);
    g.z = std::uint32_t(mulMod(g.z, zMul, zModulus));
    g.w = std::uint32_t(mulMod(g.w, wMul, wModulus));
}

KissStreams::KissStreams(std::size_t count)
    : m_count(count), m_chunk(count > SerialStart ? (count - SerialStart) / Lanes : 0)
{
    if (m_chunk < MinChunk)
        m_chunk = 0;
    else
        m_jump = KissJump::ahead(m_chunk);
}

namespace {

constexpr int Lanes = KissStreams::Lanes;
constexpr int Block = 16;

struct LaneWords
{
    alignas(32) std::uint32_t z[Lanes], w[Lanes], jsr[Lanes], jcong[Lanes];
};

// One step of lane l's generator and its value in [0, 1], as the serial generator draws it.
__attribute__((always_inline)) inline float stepLane(LaneWords& s, int l)
{
    s.z[l] = 36969u * (s.z[l] & 0xffffu) + (s.z[l] >> 16);
    s.w[l] = 18000u * (s.w[l] & 0xffffu) + (s.w[l] >> 16);
    s.jcong[l] = 69069u * s.jcong[l] + 1234567u;
    std::uint32_t v = s.jsr[l];
    v ^= v << 17;
    v ^= v >> 13;
    v ^= v << 5;
    s.jsr[l] = v;
    const std::uint32_t value = (((s.z[l] << 16) + (s.w[l] & 0xffffu)) ^ s.jcong[l]) + v;
    // double(value) exactly, through a signed conversion.
    const double d = double(std::int32_t(value ^ 0x80000000u)) + 2147483648.0;
    return float(d * 2.3283064359965952e-10);
}

// Draws `chunk` values on each lane into out[l * chunk + k]: the generator's steps written lane-wise so
// that the compiler keeps the lanes in vectors.
__attribute__((always_inline)) inline void drawLanes(LaneWords& s, std::size_t chunk, float* out)
{
    alignas(32) float block[Block][Lanes];
    for (std::size_t k = 0; k < chunk; k += Block) {
        const int n = int(std::min<std::size_t>(Block, chunk - k));
        for (int j = 0; j < n; ++j) {
            for (int l = 0; l < Lanes; ++l)
                block[j][l] = stepLane(s, l);
        }
        for (int l = 0; l < Lanes; ++l) {
            float* dst = out + size_t(l) * chunk + k;
            for (int j = 0; j < n; ++j)
                dst[j] = block[j][l];
        }
    }
}

// The same with blocks of eight draws transposed in registers, eight lanes at a time: each lane's
// eight values go out in one store.
__attribute__((target("avx2"))) void drawLanesAvx2(LaneWords& s, std::size_t chunk, float* out)
{
    const std::size_t whole = chunk & ~std::size_t(7);
    alignas(32) float block[8][Lanes];
    for (std::size_t k = 0; k < whole; k += 8) {
        for (int j = 0; j < 8; ++j) {
            for (int l = 0; l < Lanes; ++l)
                block[j][l] = stepLane(s, l);
        }
        for (int group = 0; group < Lanes; group += 8) {
            __m256 r0 = _mm256_load_ps(block[0] + group), r1 = _mm256_load_ps(block[1] + group);
            __m256 r2 = _mm256_load_ps(block[2] + group), r3 = _mm256_load_ps(block[3] + group);
            __m256 r4 = _mm256_load_ps(block[4] + group), r5 = _mm256_load_ps(block[5] + group);
            __m256 r6 = _mm256_load_ps(block[6] + group), r7 = _mm256_load_ps(block[7] + group);
            const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
            const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
            const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
            const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
            r0 = _mm256_shuffle_ps(t0, t2, 0x44);
            r1 = _mm256_shuffle_ps(t0, t2, 0xee);
            r2 = _mm256_shuffle_ps(t1, t3, 0x44);
            r3 = _mm256_shuffle_ps(t1, t3, 0xee);
            r4 = _mm256_shuffle_ps(t4, t6, 0x44);
            r5 = _mm256_shuffle_ps(t4, t6, 0xee);
            r6 = _mm256_shuffle_ps(t5, t7, 0x44);
            r7 = _mm256_shuffle_ps(t5, t7, 0xee);
            float* o = out + size_t(group) * chunk + k;
            _mm256_storeu_ps(o + 0 * chunk, _mm256_permute2f128_ps(r0, r4, 0x20));
            _mm256_storeu_ps(o + 1 * chunk, _mm256_permute2f128_ps(r1, r5, 0x20));
            _mm256_storeu_ps(o + 2 * chunk, _mm256_permute2f128_ps(r2, r6, 0x20));
            _mm256_storeu_ps(o + 3 * chunk, _mm256_permute2f128_ps(r3, r7, 0x20));
            _mm256_storeu_ps(o + 4 * chunk, _mm256_permute2f128_ps(r0, r4, 0x31));
            _mm256_storeu_ps(o + 5 * chunk, _mm256_permute2f128_ps(r1, r5, 0x31));
            _mm256_storeu_ps(o + 6 * chunk, _mm256_permute2f128_ps(r2, r6, 0x31));
            _mm256_storeu_ps(o + 7 * chunk, _mm256_permute2f128_ps(r3, r7, 0x31));
        }
    }
    if (whole < chunk) {
        // The last few draws of every lane, through the same steps.
        alignas(32) float tail[Block * Lanes];
        const std::size_t rest = chunk - whole;
        drawLanes(s, rest, tail);
        for (int l = 0; l < Lanes; ++l)
            for (std::size_t j = 0; j < rest; ++j)
                out[size_t(l) * chunk + whole + j] = tail[size_t(l) * rest + j];
    }
}

void drawLanesBase(LaneWords& s, std::size_t chunk, float* out)
{
    drawLanes(s, chunk, out);
}

} // namespace

void KissStreams::draw(KissRandom& g, float* out) const
{
    std::size_t done = 0;
    while (m_chunk && done < SerialStart && !KissJump::canJump(g))
        out[done++] = g.uniformF();
    if (m_chunk == 0 || !KissJump::canJump(g)) {
        for (std::size_t i = done; i < m_count; ++i)
            out[i] = g.uniformF();
        return;
    }
    out += done;
    LaneWords s;
    KissRandom lane = g;
    for (int l = 0; l < Lanes; ++l) {
        if (l > 0) m_jump.apply(lane);
        s.z[l] = lane.z;
        s.w[l] = lane.w;
        s.jsr[l] = lane.jsr;
        s.jcong[l] = lane.jcong;
    }
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        drawLanesAvx2(s, m_chunk, out);
    else
        drawLanesBase(s, m_chunk, out);
    // The last lane ends where the serial run would after Lanes * chunk draws.
    g.z = s.z[Lanes - 1];
    g.w = s.w[Lanes - 1];
    g.jsr = s.jsr[Lanes - 1];
    g.jcong = s.jcong[Lanes - 1];
    for (std::size_t i = done + size_t(Lanes) * m_chunk; i < m_count; ++i)
        out[i - done] = g.uniformF();
}
