#pragma once

#include "imaging/ImageSurface.h"

#include <QMap>
#include <QString>

// The process-wide, reference-counted store of texture surfaces (paper textures of the brushes, the
// sketch filter's pencil strokes, the images of texture-based effects). Each path is loaded once and
// shared by every user; the surface is deleted when its last user gives it back. A shared surface's
// flags are shared too (the brush settings set wrap on their paper textures).
//
// Threads: create, destroy, acquire and release run on the GUI thread only, without a lock. Pool
// threads may read a held surface's pixels, never the maps.
class TextureCache
{
public:
    // Start-up, right after the colour tables; a second call keeps the existing instance.
    static void create();
    // Shutdown, before the colour tables are freed: forgets the maps and the instance. Surfaces still
    // held are not deleted (their users own them from then on); release after destroy does nothing.
    static void destroy();
    static TextureCache* instance();

    // The shared surface of path with its use count raised by one; null when the path is not a
    // loadable image or there is no cache.
    static ImageSurface* acquire(const QString& path);
    // Gives back one use of a surface handed out by acquire; the last use deletes it. Null, a
    // surface the cache did not hand out, or a call without a cache does nothing.
    static void release(const ImageSurface* surface);

    // Outstanding uses of a path (0 when not cached).
    static int useCount(const QString& path);
    static int cachedCount();

private:
    struct Entry
    {
        ImageSurface* surface = nullptr;
        int uses = 0;
    };

    TextureCache() = default;
    ~TextureCache();

    QMap<QString, Entry*> byPath;
    QMap<const ImageSurface*, QString> byPointer;
};
