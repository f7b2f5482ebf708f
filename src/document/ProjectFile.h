#pragma once

#include "imaging/SaveProgress.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <atomic>
#include <functional>
#include <string_view>

class ChunkStream;
class Project;
class QIODevice;
template <typename T> class ImageSurfaceBase;

// The layered project file (.mvx): a chunk stream with the root Mvx (Mvo is read too) holding a
// header, a self-description text, a PNG thumbnail and one element per layer from the top down.
//
// Result codes: 0 success, 1 the file cannot be opened (or written), 2 the file does not exist,
// 3 not a project file, 4 stream error or malformed content, 5 not enough space (saving), 6 not
// enough memory (saving: an allocation failed on one of the save's threads), 7 the reading was
// given up by its wait (the user cancelled the open).
enum ProjectFileResult : int
{
    ProjectFile_Ok = 0,
    ProjectFile_CannotOpen = 1,
    ProjectFile_NotFound = 2,
    ProjectFile_UnknownFormat = 3,
    ProjectFile_Malformed = 4,
    ProjectFile_NoSpace = 5,
    ProjectFile_NoMemory = 6,
    ProjectFile_Cancelled = 7,
};

// Writes the whole project through a save file: on any failure the old file stays as it was, the
// result is 5 when the disk is full, 6 when memory ran out (every piece of the save stopped first),
// else 1, and the history is not marked clean. Flushes queued
// commands first and holds the project lock while it writes.
int saveProjectFile(const QString& path, Project* project);
// The writing of saveProjectFile alone, for a thread other than the GUI thread: it neither flushes
// queued commands nor touches the history. The caller flushes first on the GUI thread, keeps the
// project from changing while it writes, and marks the history clean on the GUI thread afterwards.
// The channel planes are compressed on the worker pool and written in order as they are ready;
// progress (on the calling thread) follows the planes written.
int writeProjectFile(const QString& path, Project* project, const SaveProgress& progress = {});
// How much of a camera-raw layer the reading makes: everything, or all but its reduced copies and
// thumbnail, which finishCameraRawLayers then makes on a thread of the caller's choosing.
enum class RawLayerFinish
{
    InReader,
    ByCaller,
};
// How a reading waits for the work it hands to the worker pool (allocating and inflating the pixels
// of layers): it returns once `finished` answers true, and answers whether the reading goes on. A
// reading on the GUI thread passes one that runs events meanwhile (input held), so that the window
// answers while the pixels are made; without one the reading blocks until the work is done.
using ProjectReadWait = std::function<bool(const std::function<bool()>& finished)>;
// Reads a project file into a new project without a parent; *project is set only with result 0.
// Files are untrusted: any malformed content gives 4 and no project; a wait that answers false gives
// 7 and no project. The project and its layers are made on the calling thread (the GUI thread).
int loadProjectFile(const QString& path, Project** project,
                    RawLayerFinish rawFinish = RawLayerFinish::InReader, const ProjectReadWait& wait = {});
// Makes the reduced copies and the thumbnail of each camera-raw layer of a project read with
// RawLayerFinish::ByCaller that has none, the copies on the worker pool. For the thread an open
// waits on, before the project is shown; the copies are put in place under the project lock. Never
// throws (copies memory refuses are left out); a cancel leaves the rest undone, for a project given up.
void finishCameraRawLayers(Project* project, const std::atomic_bool* cancel = nullptr);
// The same reading from bytes in memory (tests, fuzzing): 3 or 4 for data that is not a valid file.
int loadProjectData(const QByteArray& data, Project** project);
// The stored thumbnail; null when there is none or the file is not a project file.
QImage loadProjectThumbnail(const QString& path);
// The same from the bytes of a file in memory (tests, fuzzing).
QImage loadProjectThumbnailData(const QByteArray& data);
// The user-facing text of a result code.
QString projectFileErrorText(int code);

// The fixed self-description text stored in every file.
QByteArray projectFileDescription();
// Rows per strip of a surface of that width: 1024, halved until a strip holds at most 10 MiB (at
// least one row).
int surfaceStripHeight(int width);

// One 32-bit surface as an element: origin, size, outside colour, mono flag and zlib-compressed
// channel planes in strips. Throws std::bad_alloc when memory runs out, once no plane is being
// compressed any more.
void writeSurfaceElement(ChunkStream& stream, std::string_view id,
                         const ImageSurfaceBase<unsigned int>* surface);
// Reads the element whose start id has been read into the surface (which must be resizable). Errors
// are set on the stream.
void readSurfaceElement(ChunkStream& stream, std::string_view id, ImageSurfaceBase<unsigned int>* surface);

// Font weights: the file keeps the 0..99 scale (50 normal, 75 bold); Qt uses 100..900.
int fileWeightToQt(int fileWeight);
int qtWeightToFile(int qtWeight);
