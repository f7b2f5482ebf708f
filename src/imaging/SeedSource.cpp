/*
 * Keeps one KissRandom behind a mutex in a function-local static. nextRandomSeed seeds it from the
 * system generator on first use unless setSeedSourceSeed already did, and keeps the low 31 bits of
 * each draw so the int is non-negative.
 */
#include "imaging/SeedSource.h"

#include "imaging/KissRandom.h"

#include <QMutex>
#include <QRandomGenerator>

namespace {

struct SeedSource
{
    QMutex lock;
    KissRandom random;
    bool seeded = false;
};

SeedSource& source()
{
    static SeedSource s;
    return s;
}

} // namespace

int nextRandomSeed()
{
    SeedSource& s = source();
    QMutexLocker locker(&s.lock);
    if (!s.seeded) {
        s.random.seed(QRandomGenerator::system()->generate());
        s.seeded = true;
    }
    return int(s.random.next() & 0x7fffffffu);
}

void setSeedSourceSeed(std::uint32_t seed)
{
    SeedSource& s = source();
    QMutexLocker locker(&s.lock);
    s.random.seed(seed);
    s.seeded = true;
}
