// The Levels dither sixteen lanes at a time (AVX-512 F). This file is compiled without contraction
// into fused multiply-adds: the lookup's products and sum stay the scalar kernel's IEEE operations.
//
// The noise: the generator's four words each step by a map that can be jumped ahead. The congruential
// word is affine modulo 2^32; the xorshift word is linear over GF(2) (a 32 x 32 bit matrix); a
// multiply-with-carry word z' = a (z mod 2^16) + z / 2^16 is z' = a z modulo a 2^16 - 1 once z lies
// below that modulus, which it then never leaves (0 and the modulus itself are fixed points). So from
// one state the sixteen lanes start 64 draws apart, step 64 times side by side, and the last lane ends
// where the next block of 1024 draws begins.

#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx512f")
// GCC 12's conversion intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "filters/adjustments/LevelsDither.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr int kLanes = 16;
constexpr int kSteps = 64; // draws per lane in a block
constexpr int kBlock = kLanes * kSteps;
constexpr std::uint32_t kZMul = 36969u, kWMul = 18000u;
constexpr std::uint64_t kZMod = std::uint64_t(kZMul) * 65536u - 1u;
constexpr std::uint64_t kWMod = std::uint64_t(kWMul) * 65536u - 1u;

inline std::uint32_t xorshift(std::uint32_t v)
{
    v ^= v << 17;
    v ^= v >> 13;
    v ^= v << 5;
    return v;
}

// The jumps from a block's start to each lane's start (lane i starts i x kSteps draws in).
struct Jumps
{
    alignas(64) std::uint32_t xorshiftColumns[32][kLanes]; // the image of bit b after i x kSteps steps
    alignas(64) std::uint32_t congMul[kLanes];
    alignas(64) std::uint32_t congAdd[kLanes];
    std::uint64_t zMul[kLanes]; // 36969^(i kSteps) modulo kZMod
    std::uint64_t wMul[kLanes];

    Jumps()
    {
        for (int b = 0; b < 32; ++b) {
            std::uint32_t v = 1u << b;
            for (int i = 0; i < kLanes; ++i) {
                xorshiftColumns[b][i] = v;
                for (int k = 0; k < kSteps; ++k)
                    v = xorshift(v);
            }
        }
        std::uint32_t mul = 1u, add = 0u;
        std::uint64_t zm = 1u, wm = 1u;
        for (int i = 0; i < kLanes; ++i) {
            congMul[i] = mul;
            congAdd[i] = add;
            zMul[i] = zm;
            wMul[i] = wm;
            for (int k = 0; k < kSteps; ++k) {
                mul *= 69069u;
                add = 69069u * add + 1234567u;
                zm = zm * kZMul % kZMod;
                wm = wm * kWMul % kWMod;
            }
        }
    }
};

const Jumps& jumps()
{
    static const Jumps j;
    return j;
}

// A multiply-with-carry word that has reached its modulus's range: every later value follows from
// the residue.
inline bool settled(std::uint32_t v, std::uint64_t mod)
{
    return v <= mod;
}
inline std::uint32_t jumpMwc(std::uint32_t v, std::uint64_t mul, std::uint64_t mod)
{
    return v == mod ? v : std::uint32_t(std::uint64_t(v) * mul % mod);
}

// One block of kBlock draws from r (whose multiply-with-carry words are settled): sink(k, values)
// receives the sixteen lanes' k-th values, lane i's being draw i x kSteps + k of the block. r ends
// after the block.
template <typename Sink> void block(KissRandom& r, Sink sink)
{
    const Jumps& j = jumps();
    alignas(64) std::uint32_t z[kLanes], w[kLanes];
    for (int i = 0; i < kLanes; ++i) {
        z[i] = jumpMwc(r.z, j.zMul[i], kZMod);
        w[i] = jumpMwc(r.w, j.wMul[i], kWMod);
    }
    __m512i vz = _mm512_load_si512(z), vw = _mm512_load_si512(w);
    __m512i vc = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_set1_epi32(int(r.jcong)), _mm512_load_si512(j.congMul)),
                                  _mm512_load_si512(j.congAdd));
    __m512i vs = _mm512_setzero_si512();
    for (int b = 0; b < 32; ++b) {
        const __m512i bit = _mm512_set1_epi32(-int((r.jsr >> b) & 1u));
        vs = _mm512_xor_si512(vs, _mm512_and_si512(bit, _mm512_load_si512(j.xorshiftColumns[b])));
    }
    const __m512i low = _mm512_set1_epi32(0xffff);
    const __m512i zMul = _mm512_set1_epi32(int(kZMul)), wMul = _mm512_set1_epi32(int(kWMul));
    const __m512i congMul = _mm512_set1_epi32(69069), congAdd = _mm512_set1_epi32(1234567);
    for (int k = 0; k < kSteps; ++k) {
        vz = _mm512_add_epi32(_mm512_mullo_epi32(zMul, _mm512_and_si512(vz, low)), _mm512_srli_epi32(vz, 16));
        vw = _mm512_add_epi32(_mm512_mullo_epi32(wMul, _mm512_and_si512(vw, low)), _mm512_srli_epi32(vw, 16));
        vc = _mm512_add_epi32(_mm512_mullo_epi32(congMul, vc), congAdd);
        vs = _mm512_xor_si512(vs, _mm512_slli_epi32(vs, 17));
        vs = _mm512_xor_si512(vs, _mm512_srli_epi32(vs, 13));
        vs = _mm512_xor_si512(vs, _mm512_slli_epi32(vs, 5));
        const __m512i mixed = _mm512_add_epi32(_mm512_slli_epi32(vz, 16), _mm512_and_si512(vw, low));
        sink(k, _mm512_add_epi32(_mm512_xor_si512(mixed, vc), vs));
    }
    alignas(64) std::uint32_t last[4][kLanes];
    _mm512_store_si512(last[0], vz);
    _mm512_store_si512(last[1], vw);
    _mm512_store_si512(last[2], vc);
    _mm512_store_si512(last[3], vs);
    r.z = last[0][kLanes - 1];
    r.w = last[1][kLanes - 1];
    r.jcong = last[2][kLanes - 1];
    r.jsr = last[3][kLanes - 1];
}

// Lane i of a block writes to out[i x kSteps + k].
inline __m512i laneOffsets()
{
    return _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                              _mm512_set1_epi32(kSteps));
}

void kissFill(KissRandom& r, quint32* out, size_t n)
{
    const __m512i offsets = laneOffsets();
    size_t done = 0;
    while (done < n) {
        if (n - done < size_t(kBlock) || !settled(r.z, kZMod) || !settled(r.w, kWMod)) {
            out[done++] = r.next();
            continue;
        }
        quint32* o = out + done;
        block(r, [&](int k, __m512i v) { _mm512_i32scatter_epi32(o + k, offsets, v, 4); });
        done += size_t(kBlock);
    }
}

// Sixteen rows of sixteen lanes transposed: row k lane i becomes row i lane k.
inline void transpose16(__m512i r[16])
{
    __m512i s[16], u[16];
    for (int m = 0; m < 8; ++m) {
        s[2 * m] = _mm512_unpacklo_epi32(r[2 * m], r[2 * m + 1]);
        s[2 * m + 1] = _mm512_unpackhi_epi32(r[2 * m], r[2 * m + 1]);
    }
    // u[4g + j], 128-bit block b: column 4b + j, rows 4g..4g + 3.
    for (int g = 0; g < 4; ++g) {
        u[4 * g] = _mm512_unpacklo_epi64(s[4 * g], s[4 * g + 2]);
        u[4 * g + 1] = _mm512_unpackhi_epi64(s[4 * g], s[4 * g + 2]);
        u[4 * g + 2] = _mm512_unpacklo_epi64(s[4 * g + 1], s[4 * g + 3]);
        u[4 * g + 3] = _mm512_unpackhi_epi64(s[4 * g + 1], s[4 * g + 3]);
    }
    for (int j = 0; j < 4; ++j) {
        const __m512i pLo = _mm512_shuffle_i32x4(u[j], u[4 + j], 0x44);
        const __m512i pHi = _mm512_shuffle_i32x4(u[j], u[4 + j], 0xee);
        const __m512i qLo = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0x44);
        const __m512i qHi = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0xee);
        r[j] = _mm512_shuffle_i32x4(pLo, qLo, 0x88);
        r[4 + j] = _mm512_shuffle_i32x4(pLo, qLo, 0xdd);
        r[8 + j] = _mm512_shuffle_i32x4(pHi, qHi, 0x88);
        r[12 + j] = _mm512_shuffle_i32x4(pHi, qHi, 0xdd);
    }
}

// The scalar draw: the value times (2^32 - 1) / 2^64 in double, narrowed to float, at most maxDraw.
constexpr double kUnit = 2.3283064359965952e-10;
constexpr float kMaxDraw = 0.99999994f;
inline float drawOf(std::uint32_t v)
{
    return std::min(float(double(v) * kUnit), kMaxDraw);
}

// At least n draws past d.next.
void ensureDraws(LevelsDraws& d, size_t n)
{
    if (d.draws.size() - d.next >= n) return;
    d.draws.erase(d.draws.begin(), d.draws.begin() + ptrdiff_t(d.next));
    d.next = 0;
    const __m512d unit = _mm512_set1_pd(kUnit);
    const __m512 maxDraw = _mm512_set1_ps(kMaxDraw);
    while (d.draws.size() < n) {
        KissRandom& r = d.random;
        if (!settled(r.z, kZMod) || !settled(r.w, kWMod)) {
            d.draws.push_back(drawOf(r.next()));
            continue;
        }
        const size_t at = d.draws.size();
        d.draws.resize(at + size_t(kBlock));
        float* o = d.draws.data() + at;
        // Sixteen steps of the sixteen lanes at a time, transposed so each lane's sixteen draws are
        // stored together.
        __m512i rows[16];
        block(r, [&](int k, __m512i v) {
            const __m256 lo = _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtepu32_pd(_mm512_castsi512_si256(v)), unit));
            const __m256 hi =
                _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtepu32_pd(_mm512_extracti64x4_epi64(v, 1)), unit));
            const __m512 t = _mm512_castpd_ps(
                _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1));
            rows[k % 16] = _mm512_castps_si512(_mm512_min_ps(t, maxDraw));
            if (k % 16 != 15) return;
            transpose16(rows);
            for (int i = 0; i < kLanes; ++i)
                _mm512_storeu_si512(o + i * kSteps + (k - 15), rows[i]);
        });
    }
}

// The scalar kernel's lookup of one channel.
inline quint32 dither(const std::array<quint8, 256>& table, quint32 c, float t)
{
    const quint32 n = c < 255 ? c + 1 : 255;
    const double td = double(t);
    return quint32(double(table[n]) * td + double(table[c]) * (1.0 - td));
}

void levelsRowVector(const ChannelTables& t, LevelsDraws& d, const quint32* in, quint32* out, int count, int step)
{
    if (count <= 0) return;
    ensureDraws(d, size_t(count) * 4);
    // The four tables in the draw order of a pixel (red, green, blue, alpha): entry c holds the
    // table's value at c and, in its upper half, at min(c + 1, 255).
    if (d.lookupOf != &t) {
        const std::array<quint8, 256>* tables[4] = {&t.red, &t.green, &t.blue, &t.alpha};
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 256; ++i)
                d.lookup[k * 256 + i] = qint32((*tables[k])[size_t(i)]) | qint32((*tables[k])[size_t(std::min(i + 1, 255))]) << 16;
        d.lookupOf = &t;
    }
    const float* draws = d.draws.data() + d.next;
    const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    // Lane 4p + j holds channel j (red, green, blue, alpha) of pixel p.
    const __m512i shifts = _mm512_setr_epi32(16, 8, 0, 24, 16, 8, 0, 24, 16, 8, 0, 24, 16, 8, 0, 24);
    const __m512i bases = _mm512_setr_epi32(0, 256, 512, 768, 0, 256, 512, 768, 0, 256, 512, 768, 0, 256, 512, 768);
    const __m512i byte = _mm512_set1_epi32(0xff);
    const __m512d one = _mm512_set1_pd(1.0);
    const int vectors = count / 4;
    for (int v = 0; v < vectors; ++v) {
        const ptrdiff_t k = ptrdiff_t(v) * 4 * step;
        const __m128i px = step == 1 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k))
                                     : _mm_setr_epi32(int(in[k]), int(in[k + step]), int(in[k + 2 * step]),
                                                      int(in[k + 3 * step]));
        const __m512i c =
            _mm512_and_si512(_mm512_srlv_epi32(_mm512_permutexvar_epi32(spread, _mm512_zextsi128_si512(px)), shifts),
                             byte);
        // Entry c holds table[c] and, above it, table[min(c + 1, 255)].
        const __m512i pair = _mm512_i32gather_epi32(_mm512_add_epi32(c, bases), d.lookup, 4);
        const __m512i tc = _mm512_and_si512(pair, _mm512_set1_epi32(0xffff));
        const __m512i tn = _mm512_srli_epi32(pair, 16);
        const __m512 t = _mm512_loadu_ps(draws + ptrdiff_t(v) * 16);
        const auto half = [&](__m256i lc, __m256i ln, __m256 lt) {
            const __m512d td = _mm512_cvtps_pd(lt);
            const __m512d sum = _mm512_add_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(ln), td),
                                              _mm512_mul_pd(_mm512_cvtepi32_pd(lc), _mm512_sub_pd(one, td)));
            return _mm512_cvttpd_epi32(sum);
        };
        const __m256i lo = half(_mm512_castsi512_si256(tc), _mm512_castsi512_si256(tn), _mm512_castps512_ps256(t));
        const __m256i hi = half(_mm512_extracti64x4_epi64(tc, 1), _mm512_extracti64x4_epi64(tn, 1),
                                _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(t), 1)));
        __m512i r = _mm512_sllv_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1), shifts);
        r = _mm512_or_si512(r, _mm512_shuffle_epi32(r, _MM_PERM_CDAB));
        r = _mm512_or_si512(r, _mm512_shuffle_epi32(r, _MM_PERM_BADC));
        const __m128i pixels = _mm512_castsi512_si128(_mm512_maskz_compress_epi32(0x1111, r));
        if (step == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), pixels);
        } else {
            out[k] = quint32(_mm_cvtsi128_si32(pixels));
            out[k + step] = quint32(_mm_extract_epi32(pixels, 1));
            out[k + 2 * step] = quint32(_mm_extract_epi32(pixels, 2));
            out[k + 3 * step] = quint32(_mm_extract_epi32(pixels, 3));
        }
    }
    for (int i = vectors * 4; i < count; ++i) {
        const ptrdiff_t k = ptrdiff_t(i) * step;
        const quint32 p = in[k];
        const float* dr = draws + ptrdiff_t(i) * 4;
        out[k] = dither(t.alpha, p >> 24, dr[3]) << 24 | dither(t.red, (p >> 16) & 0xff, dr[0]) << 16 |
                 dither(t.green, (p >> 8) & 0xff, dr[1]) << 8 | dither(t.blue, p & 0xff, dr[2]);
    }
    d.next += size_t(count) * 4;
}

} // namespace

KissFillFn kissFillAvx512()
{
    if (!__builtin_cpu_supports("avx512f")) return nullptr;
    return kissFill;
}

LevelsRowFn levelsRowAvx512()
{
    if (!__builtin_cpu_supports("avx512f")) return nullptr;
    return levelsRowVector;
}

MORVANTA_VECTOR_TARGET_END
