#pragma once

// The tent blur by direct convolution: integer sums of premultiplied channels weighted by the tent,
// then alpha = sum / (255 weight) and colour = sum x 255 / alpha sum, each rounded to nearest after
// clamping to 0..255. The reference the tent blur's kernels are checked against.

#include "filters/AreaFilter.h"
#include "filters/BlurFilter.h"
#include "imaging/ImageSurface.h"

#include <QSize>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace FilterTest {

inline int roundedTentByte(double v)
{
    return int(std::nearbyint(std::clamp(v, 0.0, 255.0)));
}

inline quint32 exactTent(const ImageSurface* src, int x, int y, int step, float blurX, float blurY, const QSize& canvas)
{
    const int n = std::max(1, tentBlurRadius(blurX, step) / step);
    const int m = std::max(1, tentBlurRadius(blurY, step) / step);
    qint64 sum[4] = {0, 0, 0, 0};
    for (int ky = -(m - 1); ky <= m - 1; ++ky)
        for (int kx = -(n - 1); kx <= n - 1; ++kx) {
            const qint64 w = qint64(n - std::abs(kx)) * qint64(m - std::abs(ky));
            const quint32 p = AreaFilter::samplePixel(src, x + kx * step, y + ky * step, canvas.width(), canvas.height());
            const qint64 a = p >> 24;
            sum[0] += w * qint64(p & 0xff) * a;
            sum[1] += w * qint64((p >> 8) & 0xff) * a;
            sum[2] += w * qint64((p >> 16) & 0xff) * a;
            sum[3] += w * a * 255;
        }
    const double weight = double(n) * n * double(m) * m;
    const int alpha = roundedTentByte(double(sum[3]) / (255.0 * weight));
    if (sum[3] <= 0) return quint32(alpha) << 24;
    const double alphaSum = double(sum[3]);
    return quint32(alpha) << 24 | quint32(roundedTentByte(double(sum[2]) * 255.0 / alphaSum)) << 16 |
           quint32(roundedTentByte(double(sum[1]) * 255.0 / alphaSum)) << 8 |
           quint32(roundedTentByte(double(sum[0]) * 255.0 / alphaSum));
}

} // namespace FilterTest
