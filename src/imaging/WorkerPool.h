#pragma once

class QThreadPool;

// The process-wide pool for our own parallel work: composite blocks, dab stamping, filter work items,
// stroke commit strips, rescale pieces and project-file compression. Qt's own drawing (scaled images,
// tiled pixmaps) runs on Qt's global thread pool; keeping our work off that pool means a paint on
// the GUI thread can never wait for a work item that waits for the GUI thread, and a long filter pass
// never starves Qt's drawing of threads. One thread per core; created on first use, lives until exit.
QThreadPool* workerPool();

// The pool when it exists: null before its first use and once it has been destroyed at exit (an
// object destroyed at exit after it, such as a document held in a static, must not start it again or
// wait on a destroyed pool).
QThreadPool* existingWorkerPool();
