/*
 * Holds the process-wide host behind an atomic pointer, so any thread can read whichever host was
 * installed last; null means none.
 */
#include "filters/FilterComputeHost.h"

#include <atomic>

namespace {
std::atomic<FilterComputeHost*> installedHost{nullptr};
}

FilterComputeHost::~FilterComputeHost() = default;

void setFilterComputeHost(FilterComputeHost* host)
{
    installedHost.store(host);
}

FilterComputeHost* filterComputeHost()
{
    return installedHost.load();
}

std::shared_ptr<const ImageSurface> FilterComputeHost::mergedComposite(Project*)
{
    return nullptr;
}
