/*
 * Picks one of the loaded light-leak textures per splat and gives it a random warm, green, blue or
 * yellow tint, alpha, size, position and angle, for the splat base class to stamp and screen over
 * the image. The textures are loaded once, on a target change, into m_leaks, and handed to
 * packTips. Every value comes from the one random stream the caller passes in, so the order of
 * draws fixes the result.
 */
#include "effects/generate/LightLeaksFilter.h"

#include "imaging/BlendOp.h"
#include "imaging/KissRandom.h"
#include "imaging/PaintDab.h"
#include "imaging/TextureCache.h"

#include <algorithm>

LightLeaksFilter::LightLeaksFilter() : TextureSplatFilter(tr("Light Leaks")) {}

LightLeaksFilter::~LightLeaksFilter()
{
    // Each acquired entry is released once, so the twice-listed texture is released twice,
    // matching its two acquires.
    for (const Leak& leak : m_leaks)
        TextureCache::release(leak.texture);
}

QString LightLeaksFilter::controls() const
{
    return QStringLiteral("FilterDialogs/LightLeaksControls.qml");
}

void LightLeaksFilter::loadTextures()
{
    // Loads only once. A run where every texture failed leaves the list empty, so the next target
    // change tries again.
    if (!m_leaks.empty()) return;
    const struct
    {
        const char* name;
        bool fullFrame;
    } entries[] = {{"Leak1.png", true}, {"Leak2.png", true}, {"Leak3.png", true}, {"Leak4.png", true},
                   {"Leak5.png", true}, {"Leak6.png", false}, {"Leak6.png", false}};
    for (const auto& e : entries) {
        ImageSurface* t = TextureCache::acquire(QStringLiteral(":/Textures/Images/Filters/") + QLatin1String(e.name));
        // A texture that fails to load is skipped, so the list can be shorter than the table.
        if (t) m_leaks.push_back({t, e.fullFrame});
    }
    std::vector<const ImageSurface*> tips;
    for (const Leak& leak : m_leaks)
        tips.push_back(leak.texture);
    // packTips drops duplicates, so the repeated texture is packed once.
    packTips(tips);
}

void LightLeaksFilter::onTargetChanged(Project* project, ImageSurface* target)
{
    loadTextures();
    TextureSplatFilter::onTargetChanged(project, target);
}

double LightLeaksFilter::splatCount(const SplatState& state, int, int) const
{
    // With no texture loaded, nothing is stamped for the count.
    return m_leaks.empty() ? 0.0 : double(state.density) * 8.0;
}

const BlendOp* LightLeaksFilter::blendOp() const
{
    return createBlendOp(BlendIndex_Screen);
}

void LightLeaksFilter::drawSplat(const SplatState&, KissRandom& random, PaintDab& dab, const QSize& canvas,
                                 const ImageSurface*) const
{
    if (m_leaks.empty()) return;
    auto draw = [&random] { return double(random.next()); };
    auto u = [&] { return draw() * 2.3283064359965952e-10; };
    auto s = [&] { return draw() * 4.6566128719931904e-10 - 1.0; };
    // The duplicated entry takes two of the index slots, doubling its chance. The min keeps a draw
    // at the top of the range from indexing past the end.
    const size_t index = std::min(size_t(u() * double(m_leaks.size())), m_leaks.size() - 1);
    const Leak& leak = m_leaks[index];
    dab.image = leak.texture;
    const int p = std::min(int(draw() * 9.313225743986381e-10), 3);
    double r = 0, g = 0, b = 0;
    // Which palette is used depends on a draw. The palette's own draws then follow, so adding or
    // removing a draw here shifts every later splat.
    switch (p) {
    case 0:
        r = 0.699999988079071 + draw() * 6.984919585545542e-11;
        g = 0.30000001192092896 + draw() * 1.6298144774420411e-10;
        b = draw() * 6.984919585545542e-11;
        break;
    case 1:
        r = 0.30000001192092896 + draw() * 1.6298144774420411e-10;
        g = (u() + 1.0) * 0.5;
        b = u();
        break;
    case 2:
        r = draw() * 1.3969839171091084e-10;
        g = draw() * 1.1641532179982976e-10;
        b = 0.75 + draw() * 5.820766089991488e-11;
        break;
    default:
        r = (u() + 1.0) * 0.5;
        g = (u() + 1.0) * 0.5;
        b = 0.25 + draw() * 1.1641532179982976e-10;
        break;
    }
    const double a = (u() + 1.0) * 0.5;
    // For example, 0.5 gives int(127.5) = 127. Values outside 0..1 clamp to 0 or 255.
    auto channel = [](double v) { return std::clamp(int(float(v) * 255.0f), 0, 255); };
    dab.colour = QColor(channel(r), channel(g), channel(b), channel(a));
    const int w = canvas.width(), h = canvas.height();
    if (leak.fullFrame) {
        const double size = (draw() * 1.8626451765528517e-10 + 1.0) * double(std::max(w, h));
        dab.size = float(size);
        // When s() is 0 the dab is centred. Otherwise it moves by a share of half the overhang: w
        // = 1000, size = 1200 and s = 0.5 give 0.5 × 100 + 500 = 550.
        dab.x = float(s() * (size - w) * 0.5 + w * 0.5);
        dab.y = float(s() * (size - h) * 0.5 + h * 0.5);
        dab.angle = float(int(draw() * 9.313225743986381e-10) * 1.5707963267948966);
    } else {
        // y is drawn before x. Swapping them changes the result.
        dab.y = float(u() * h);
        dab.x = float(u() * w);
        // The size scales with the texture's own width, and is 0 if there is no texture.
        dab.size = float((draw() * 4.6566128719931904e-10 + 1.0) * (leak.texture ? leak.texture->width() : 0));
        dab.angle = float(draw() * 1.4629180789265475e-9);
    }
}
