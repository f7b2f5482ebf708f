#include "imaging/TextureCache.h"

#include <QImage>

#include <cstdint>
#include <utility>

namespace {
TextureCache* cacheInstance = nullptr;

// A texture's surface over the decoded image's own pixels, which it keeps: a texture then costs its
// decode only, not also a copy into fresh memory (the window makes every filter at start, and several
// take their textures then).
class DecodedTextureSurface : public ImageSurface
{
public:
    // image: ARGB32 rows without padding at a 16-byte aligned address, not shared with another QImage.
    explicit DecodedTextureSurface(QImage image)
        : ImageSurface(ViewTag{}, reinterpret_cast<unsigned int*>(image.bits()), image.rect()), m_image(std::move(image))
    {
    }

private:
    QImage m_image;
};

ImageSurface* textureSurface(QImage image)
{
    if (image.format() != QImage::Format_ARGB32) image.convertTo(QImage::Format_ARGB32);
    if (image.isNull()) return nullptr;
    if (image.bytesPerLine() == qsizetype(image.width()) * 4 &&
        (reinterpret_cast<std::uintptr_t>(image.constBits()) & 15) == 0) {
        image.detach();
        return new DecodedTextureSurface(std::move(image));
    }
    return new ImageSurface(image);
}
} // namespace

TextureCache::~TextureCache()
{
    // The surfaces stay with whoever still holds them; only the bookkeeping goes.
    qDeleteAll(byPath);
}

void TextureCache::create()
{
    if (!cacheInstance) cacheInstance = new TextureCache;
}

void TextureCache::destroy()
{
    delete cacheInstance;
    cacheInstance = nullptr;
}

TextureCache* TextureCache::instance()
{
    return cacheInstance;
}

ImageSurface* TextureCache::acquire(const QString& path)
{
    TextureCache* cache = cacheInstance;
    if (!cache) return nullptr;
    Entry* entry = cache->byPath.value(path, nullptr);
    if (!entry) {
        QImage image(path);
        if (image.isNull()) return nullptr;
        ImageSurface* surface = textureSurface(std::move(image));
        if (!surface || surface->isEmpty()) {
            // The buffer could not be allocated.
            delete surface;
            return nullptr;
        }
        entry = new Entry{surface, 0};
        cache->byPath.insert(path, entry);
        cache->byPointer.insert(surface, path);
    }
    ++entry->uses;
    return entry->surface;
}

void TextureCache::release(const ImageSurface* surface)
{
    TextureCache* cache = cacheInstance;
    if (!cache || !surface) return;
    const auto where = cache->byPointer.constFind(surface);
    if (where == cache->byPointer.cend()) return;
    const QString path = where.value();
    Entry* entry = cache->byPath.value(path, nullptr);
    if (!entry) return;
    if (--entry->uses > 0) return;
    cache->byPointer.remove(surface);
    cache->byPath.remove(path);
    delete entry->surface;
    delete entry;
}

int TextureCache::useCount(const QString& path)
{
    if (!cacheInstance) return 0;
    const Entry* entry = cacheInstance->byPath.value(path, nullptr);
    return entry ? entry->uses : 0;
}

int TextureCache::cachedCount()
{
    return cacheInstance ? int(cacheInstance->byPath.size()) : 0;
}
