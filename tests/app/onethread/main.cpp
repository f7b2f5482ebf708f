#include "app/Startup.h"

#include <QThreadPool>

// The editor with Qt's global thread pool limited to one thread: any paint that waits for pool work
// while that work waits for the painting thread deadlocks at once instead of now and then.
int main(int argc, char** argv)
{
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    return morvantaMain(argc, argv);
}
