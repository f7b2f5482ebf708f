#include "imaging/TextureCache.h"

#include <QImage>

namespace {
TextureCache* cacheInstance = nullptr;
}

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
        const QImage image(path);
        if (image.isNull()) return nullptr;
        auto* surface = new ImageSurface(image);
        if (surface->isEmpty()) {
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
