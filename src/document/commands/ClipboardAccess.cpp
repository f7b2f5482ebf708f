/*
 * Supplies the default clipboard plumbing: a reading whose answer is fixed when it begins, a
 * clipboard that offers nothing, and two non-owning pointers that pick which clipboard
 * clipboardAccess returns.
 */
#include "document/commands/ClipboardAccess.h"

#include <utility>

ClipboardReading::~ClipboardReading() = default;

ClipboardAccess::~ClipboardAccess() = default;

namespace {

// A read whose answer was taken when it began.
class KnownReading final : public ClipboardReading
{
public:
    explicit KnownReading(ClipboardImage image) : m_image(std::move(image)) {}
    bool isImmediate() const override { return true; }
    ClipboardImage run(const std::atomic_bool*, const std::function<void(QSize)>&) override
    {
        // The exchange empties the reading, so a second run returns a None image instead of the
        // same image again.
        return std::exchange(m_image, ClipboardImage());
    }

private:
    ClipboardImage m_image;
};

// No system clipboard: nothing is ever offered, and a copy goes nowhere.
class NoClipboard final : public ClipboardAccess
{
public:
    ClipboardImage image() override { return ClipboardImage(); }
    void setImage(const QImage&) override {}
};

ClipboardAccess* installed = nullptr;
ClipboardAccess* systemAccess = nullptr;

} // namespace

std::unique_ptr<ClipboardReading> knownReading(ClipboardImage image)
{
    return std::make_unique<KnownReading>(std::move(image));
}

std::unique_ptr<ClipboardReading> ClipboardAccess::beginRead()
{
    // image() runs here on the calling thread, so the default read does its waiting at beginRead
    // and run only hands the result over.
    return knownReading(image());
}

ClipboardAccess* clipboardAccess()
{
    static NoClipboard none;
    // An installed clipboard takes precedence over the system one; the static empty clipboard is
    // used only when neither is set.
    if (installed) return installed;
    return systemAccess ? systemAccess : &none;
}

void setClipboardAccess(ClipboardAccess* access)
{
    installed = access;
}

void setSystemClipboardAccess(ClipboardAccess* access)
{
    systemAccess = access;
}
