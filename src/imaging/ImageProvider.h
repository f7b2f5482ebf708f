#pragma once

#include <QImage>
#include <QObject>

// Hands a QImage to a native preview item, which paints `image` and repaints on imageChanged. Not the
// declarative engine's image-provider mechanism. GUI thread only; subclasses that compute their image
// on other threads emit imageChanged queued to the GUI thread.
class ImageProvider : public QObject
{
    Q_OBJECT

public:
    explicit ImageProvider(QObject* parent = nullptr);
    ~ImageProvider() override;

    virtual QImage image() const = 0;
    // Refreshes the image; the default does nothing.
    virtual void update();

Q_SIGNALS:
    void imageChanged();
};
