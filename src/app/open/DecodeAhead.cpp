#include "app/open/DecodeAhead.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <new>

#include <vector>

namespace {
// Touched only on the GUI thread.
std::vector<std::unique_ptr<DecodeAhead>> g_decodes;
} // namespace

DecodeAhead::~DecodeAhead()
{
    if (!thread) return;
    cancel = true;
    thread->wait();
    delete thread;
}

void startDecodeAhead(const QString& path)
{
    for (const auto& d : g_decodes)
        if (d->path == path) return;
    auto decode = std::make_unique<DecodeAhead>();
    decode->path = path;
    DecodeAhead* d = decode.get();
    d->thread = QThread::create([d] {
        // Memory refused anywhere on this thread fails the decode; nothing is thrown out of the thread.
        try {
            pauseBeforeDecoding(d->cancel);
            d->image = decodeImageIsolatedToSurface(d->path, &d->status, &d->cancel);
            // A camera raw image's reduced copies are part of the open's work, made here as well.
            if (!d->cancel) d->image.makeReducedCopies(&d->cancel);
        } catch (const std::bad_alloc&) {
            d->image = DecodedImage();
            d->status = ImageLoadStatus{};
            d->status.error = ImageLoadError::DecoderStopped;
        }
    });
    d->thread->start();
    g_decodes.push_back(std::move(decode));
}

std::unique_ptr<DecodeAhead> takeDecodeAhead(const QString& path)
{
    for (auto it = g_decodes.begin(); it != g_decodes.end(); ++it)
        if ((*it)->path == path) {
            std::unique_ptr<DecodeAhead> d = std::move(*it);
            g_decodes.erase(it);
            return d;
        }
    return nullptr;
}

void dropDecodesAhead()
{
    g_decodes.clear();
}

void pauseBeforeDecoding([[maybe_unused]] const std::atomic_bool& cancel)
{
#ifdef MORVANTA_TEST_HOOKS
    // Window tests hold an open at its start until they have seen and typed at its busy window: the
    // decode waits until the file MORVANTA_TEST_OPEN_GATE names exists (five minutes at most).
    const QString gate = qEnvironmentVariable("MORVANTA_TEST_OPEN_GATE");
    if (gate.isEmpty()) return;
    QElapsedTimer waited;
    waited.start();
    while (!cancel && !QFileInfo::exists(gate) && waited.elapsed() < 300000)
        QThread::msleep(20);
#endif
}
