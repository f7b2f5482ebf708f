#include "app/open/DecodeAhead.h"

#include <QThread>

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
    d->thread = QThread::create([d] { d->image = decodeImageIsolatedToSurface(d->path, &d->status, &d->cancel); });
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
