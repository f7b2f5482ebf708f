#pragma once

// Another program's image on the clipboard for window tests (fetched and decoded slowly): read off the
// GUI thread (never at once), the read tells the image's size at once, then waits until released (at
// once when released is set from the start) before the image comes; a read cancelled while it waits
// gives Cancelled.
#include "document/commands/ClipboardAccess.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class SlowClipboard : public ClipboardAccess
{
public:
    SlowClipboard() { setClipboardAccess(this); }
    ~SlowClipboard() override { setClipboardAccess(nullptr); }
    ClipboardImage image() override { return beginRead()->run(); }
    void setImage(const QImage&) override {}
    std::unique_ptr<ClipboardReading> beginRead() override
    {
        struct Reading : ClipboardReading
        {
            SlowClipboard* board;
            bool isImmediate() const override { return false; }
            ClipboardImage run(const std::atomic_bool* cancel, const std::function<void(QSize)>& declared) override
            {
                ++board->runs;
                if (declared) declared(board->picture.size());
                while (!board->released.load()) {
                    if (cancel && cancel->load()) {
                        board->cancelled = true;
                        return {ClipboardImage::Cancelled, QImage(), QSize(), QString()};
                    }
                    QThread::msleep(5);
                }
                return {ClipboardImage::Decoded, board->picture, board->picture.size(), QString()};
            }
        };
        auto reading = std::make_unique<Reading>();
        reading->board = this;
        return reading;
    }
    QImage picture;
    std::atomic_bool released{false};
    std::atomic_bool cancelled{false};
    std::atomic_int runs{0};
};
