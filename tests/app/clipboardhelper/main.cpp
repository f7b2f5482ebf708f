// Another program on the X clipboard, for the clipboard window test.
//   clipboardhelper put <file.png>  offers the file's bytes as "image/png" in clipboard mode, prints
//                                   "ready" once it owns the clipboard, and quits when another
//                                   program takes the clipboard (or after two minutes).
//   clipboardhelper get <out.png>   saves the image the clipboard offers as PNG; exit status 1 when
//                                   there is none.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) return 2;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (args.at(1) == QLatin1String("put")) {
        QFile file(args.at(2));
        if (!file.open(QIODevice::ReadOnly)) return 2;
        auto* data = new QMimeData;
        data->setData(QStringLiteral("image/png"), file.readAll());
        clipboard->setMimeData(data, QClipboard::Clipboard);
        QObject::connect(clipboard, &QClipboard::changed, &app, [&](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) app.quit();
        });
        QTimer::singleShot(120000, &app, &QGuiApplication::quit);
        QTimer::singleShot(0, &app, [] {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        });
        return app.exec();
    }
    if (args.at(1) == QLatin1String("get")) {
        const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
        if (!data) return 1;
        QImage image;
        if (data->hasFormat(QStringLiteral("image/png"))) image.loadFromData(data->data(QStringLiteral("image/png")), "PNG");
        if (image.isNull() && data->hasImage()) image = qvariant_cast<QImage>(data->imageData());
        if (image.isNull()) return 1;
        return image.save(args.at(2), "PNG") ? 0 : 1;
    }
    return 2;
}
