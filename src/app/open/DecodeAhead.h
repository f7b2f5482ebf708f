#pragma once

#include "imaging/decoder/DecoderProcess.h"

#include <QString>

#include <atomic>
#include <memory>

class QThread;

// An image named on the command line starts decoding as the program starts, in the decoder process,
// while the window is still being made; opening that file then takes the decode already under way
// instead of starting it only once the window is up. The first frame of a large photo so costs about
// the longer of the two rather than their sum.
struct DecodeAhead
{
    QString path; // absolute
    DecodedImage image;
    ImageLoadStatus status;
    std::atomic_bool cancel{false};
    QThread* thread = nullptr; // started; finished once image and status are set

    DecodeAhead() = default;
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;
    // Cancels a decode still running and waits for its thread.
    ~DecodeAhead();
};

// Starts decoding the file (an absolute path) unless a decode ahead is already held. GUI thread.
void startDecodeAhead(const QString& path);
// The decode ahead of the file, or null; the caller waits for its thread. GUI thread.
std::unique_ptr<DecodeAhead> takeDecodeAhead(const QString& path);
// Cancels and drops every decode ahead not taken (at shutdown). GUI thread.
void dropDecodesAhead();

// In test builds, the hold that window tests ask for before a file's decode starts: until the file
// MORVANTA_TEST_OPEN_GATE names exists, ended early by a cancel; nothing elsewhere. On the decoding
// thread.
void pauseBeforeDecoding(const std::atomic_bool& cancel);
