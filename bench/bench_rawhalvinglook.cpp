// What the user sees from the camera-raw reduced copies (no timing): for a 6000 x 4000 48-bit zone
// plate (rings of rising frequency, the classic aliasing probe) and a photo-like gradient with fine
// grain, the four levels made two ways, each level from the one above:
// - cubic: the copies the layer reads now (makeRawReducedCopies, a separable Mitchell and Netravali
//   cubic, B = C = 1/3, spread over each level's spacing);
// - bicubic: FreeImage_Rescale with FILTER_BICUBIC to the halved size, as the copies were once made.
// Per level it prints the largest sample difference between the two, the PSNR of each against the exact
// box-area mean of the full image to that size (a formula written here, in doubles; the sides divide
// exactly), which measures closeness to a box filter (neither side is one; it favours the softer of the two).
// On the zone plate it also prints what the eye sees: the RMS deviation from mid grey where the rings' local
// frequency lies above the level's Nyquist frequency (a good filter leaves flat grey there, an aliasing one
// leaves moire rings), in bands of that frequency, and the RMS of the rings kept below half the Nyquist
// frequency (sharpness; the ideal is the rings' own RMS).

#include "BenchSupport.h"
#include "imaging/pyramid/RawHalving.h"

#include <FreeImage.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr int kLevels = RawReducedCopies::Levels;
constexpr double kAmplitude = 32767.0, kGrey = 32768.0;

uint16_t* pixel(FIBITMAP* b, int x, int y)
{
    return reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(b, y)) + 3 * x;
}

// The zone plate's phase is k r^2 about the centre, its local frequency k r / pi cycles a pixel: the
// full image's Nyquist frequency (0.5) at the corners.
const double kMaxRadius = std::hypot(kW / 2.0, kH / 2.0);
const double kZone = 0.5 * std::numbers::pi / kMaxRadius;

// The rings' frequency (cycles a full-image pixel) at a point of the full image.
double ringFrequency(double x, double y)
{
    return kZone * std::hypot(x - kW / 2.0, y - kH / 2.0) / std::numbers::pi;
}

FIBITMAP* zonePlate()
{
    FIBITMAP* b = FreeImage_AllocateT(FIT_RGB16, kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double r = std::hypot(x + 0.5 - kW / 2.0, y + 0.5 - kH / 2.0);
            const auto s = uint16_t(std::lround(kGrey + kAmplitude * std::cos(kZone * r * r)));
            uint16_t* p = pixel(b, x, y);
            p[0] = p[1] = p[2] = s;
        }
    return b;
}

FIBITMAP* photoLike()
{
    FIBITMAP* b = FreeImage_AllocateT(FIT_RGB16, kW, kH);
    uint32_t seed = 7;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 24) - 128;
            const double fx = double(x) / kW, fy = double(y) / kH;
            uint16_t* p = pixel(b, x, y);
            p[0] = uint16_t(
                std::clamp(int(6000 + 50000 * fx * fx + 4000 * std::sin(9 * fy)) + grain * 6, 0, 65535));
            p[1] = uint16_t(
                std::clamp(int(8000 + 40000 * fy + 6000 * std::sin(7 * fx + 3 * fy)) + grain * 6, 0, 65535));
            p[2] = uint16_t(std::clamp(int(20000 + 20000 * fx * fy) + grain * 8, 0, 65535));
        }
    return b;
}

// The mean of each (2^level)-pixel square block of the full image, per channel.
std::vector<double> boxMean(FIBITMAP* full, int level)
{
    const int f = 1 << level, w = kW >> level, h = kH >> level;
    std::vector<double> out(std::size_t(w) * h * 3, 0.0);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            for (int c = 0; c < 3; ++c) {
                double s = 0;
                for (int y = j * f; y < (j + 1) * f; ++y)
                    for (int x = i * f; x < (i + 1) * f; ++x)
                        s += pixel(full, x, y)[c];
                out[(std::size_t(j) * w + i) * 3 + c] = s / (double(f) * f);
            }
    return out;
}

double psnr(FIBITMAP* img, const std::vector<double>& reference)
{
    const int w = int(FreeImage_GetWidth(img)), h = int(FreeImage_GetHeight(img));
    double squares = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = pixel(img, x, y)[c] - reference[(std::size_t(y) * w + x) * 3 + c];
                squares += d * d;
            }
    const double mse = squares / (double(w) * h * 3);
    return mse == 0 ? 999.0 : 10 * std::log10(65535.0 * 65535.0 / mse);
}

// The RMS deviation from mid grey of a level's samples (green) where the rings' frequency lies in
// [lo, hi) times the level's Nyquist frequency (0.5 / 2^level cycles a full-image pixel).
double ringRms(FIBITMAP* img, int level, double lo, double hi)
{
    const int w = int(FreeImage_GetWidth(img)), h = int(FreeImage_GetHeight(img));
    const double f = double(1 << level), nyquist = 0.5 / f;
    double squares = 0;
    long n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double freq = ringFrequency((x + 0.5) * f, (y + 0.5) * f);
            if (freq < lo * nyquist || freq >= hi * nyquist) continue;
            const double d = pixel(img, x, y)[1] - kGrey;
            squares += d * d;
            ++n;
        }
    return n ? std::sqrt(squares / double(n)) : 0.0;
}

// The largest sample difference between two images of one size.
int largestDifference(FIBITMAP* a, FIBITMAP* b)
{
    const int w = int(FreeImage_GetWidth(a)), h = int(FreeImage_GetHeight(a));
    int largest = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                largest = std::max(largest, std::abs(int(pixel(a, x, y)[c]) - int(pixel(b, x, y)[c])));
    return largest;
}

// Each level bicubic from the one above, to the halved size.
std::array<FIBITMAP*, kLevels> bicubicCopies(FIBITMAP* full)
{
    std::array<FIBITMAP*, kLevels> levels{};
    FIBITMAP* above = full;
    for (FIBITMAP*& l : levels) {
        l = FreeImage_Rescale(above, std::max(1, int(FreeImage_GetWidth(above)) / 2),
                              std::max(1, int(FreeImage_GetHeight(above)) / 2), FILTER_BICUBIC);
        if (!l) break;
        above = l;
    }
    return levels;
}

} // namespace

int main(int argc, char** argv)
{
    bench::dropBenchmarkLibraryArguments(argc, argv);
    FreeImage_Initialise();
    bool ok = true;
    for (const bool zone : {true, false}) {
        FIBITMAP* full = zone ? zonePlate() : photoLike();
        const std::array<FIBITMAP*, kLevels> bicubic = bicubicCopies(full);
        const RawReducedCopies cubic = makeRawReducedCopies(full);
        std::printf("\n%s, 6000 x 4000 48-bit: reduced copies, cubic (now) and bicubic (before)\n",
                    zone ? "Zone plate" : "Photo-like gradient with grain");
        std::printf("level  size       largest difference | PSNR against the box mean (dB)");
        if (zone)
            std::printf(" | moire RMS, rings at 1-1.5x / 1.5x+ / 1x+ Nyquist | rings kept below 0.5x Nyquist"
                        " (ideal %.0f)",
                        kAmplitude / std::sqrt(2.0));
        std::printf("\n");
        for (int l = 0; l < kLevels; ++l) {
            FIBITMAP* b = bicubic[std::size_t(l)];
            FIBITMAP* a = cubic.level[std::size_t(l)];
            if (!a || !b) {
                ok = false;
                break;
            }
            const std::vector<double> reference = boxMean(full, l + 1);
            std::printf("%5d  %4u x %-4u  %18d | cubic %6.2f  bicubic %6.2f", l + 1, FreeImage_GetWidth(a),
                        FreeImage_GetHeight(a), largestDifference(a, b), psnr(a, reference),
                        psnr(b, reference));
            if (zone)
                std::printf(" | cubic %5.0f / %5.0f / %5.0f  bicubic %5.0f / %5.0f / %5.0f | cubic %5.0f  "
                            "bicubic %5.0f",
                            ringRms(a, l + 1, 1.0, 1.5), ringRms(a, l + 1, 1.5, 1e9),
                            ringRms(a, l + 1, 1.0, 1e9), ringRms(b, l + 1, 1.0, 1.5),
                            ringRms(b, l + 1, 1.5, 1e9), ringRms(b, l + 1, 1.0, 1e9),
                            ringRms(a, l + 1, 0.0, 0.5), ringRms(b, l + 1, 0.0, 0.5));
            std::printf("\n");
        }
        for (FIBITMAP* b : bicubic)
            if (b) FreeImage_Unload(b);
        FreeImage_Unload(full);
    }
    FreeImage_DeInitialise();
    return ok ? 0 : 1;
}
