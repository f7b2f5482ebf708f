#include "support/XSession.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Starts the real program under a private X server with an image, picks the text tool (T) and opens
// the colour dialog from the text colour swatch in the tool bar. A colour typed into the dialog's
// hexadecimal field shows at once on the swatch; Escape and Cancel put the old colour back, Return
// keeps the new one, the dialog opens again with it, and text typed into the image is drawn in it. And
// the colour dialog opened from the fill dialog of Edit > Fill Selection fills the image with its colour.
class TestColourDialogSmoke : public QObject
{
    Q_OBJECT
private:
    // Each test's folder and session (the session goes first).
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<XSession> m_session;
    XSession* m_xs = nullptr;
    // The image on the screen.
    QRect m_box;
    QImage m_shot;

    static constexpr QRgb Pink = 0xfffa148c;
    static constexpr QRgb Black = 0xff000000;
    static constexpr QRgb Blue = 0xff1e3cf0;
    static constexpr QRgb Green = 0xff14c83c;
    static constexpr QRgb White = 0xffffffff;
    // The background of the dialog's hexadecimal field.
    static constexpr QRgb FieldGrey = 0xfff0f0f0;

    // Keys reach the focused window in order: nothing to wait for between them.
    bool key(const QString& name)
    {
        return m_xs->key(name);
    }

    // Polls the screen (every 300 ms, 30 times) until the check holds.
    bool waitFor(const std::function<bool(const QImage&)>& check)
    {
        return m_xs->waitForScreen(check, 30, 300, &m_shot);
    }

    // Every pixel inside the swatch's border shows the colour.
    static bool swatchShows(const QImage& shot, const QRect& swatch, QRgb colour)
    {
        const QRect inner = swatch.adjusted(2, 2, -2, -2);
        return screen::countColour(shot, inner, colour) == inner.width() * inner.height();
    }

    // Clicks the swatch and waits for the dialog; its window, or empty.
    QString openDialog(const QRect& swatch)
    {
        if (!m_xs->click(swatch.center())) return QString();
        const QString dialog = m_xs->waitForWindow(QStringLiteral("^Select Color$"));
        // Its controls drawn and still.
        if (dialog.isEmpty() || m_xs->waitForDrawn(dialog).isNull()) return QString();
        return dialog;
    }

    // Types six hexadecimal digits into the dialog's field over what it holds, one key per call.
    bool typeHex(const QRect& dialog, const QString& digits)
    {
        if (!waitFor([&](const QImage& s) {
                int count = 0;
                const QRect field = screen::colourBox(s, FieldGrey, &count, dialog);
                return field.width() >= 50 && field.height() >= 15;
            }))
            return false;
        int count = 0;
        const QRect field = screen::colourBox(m_shot, FieldGrey, &count, dialog);
        if (!m_xs->click(field.center())) return false;
        if (!key(QStringLiteral("ctrl+a"))) return false;
        for (const QChar digit : digits)
            if (!key(QString(digit))) return false;
        return true;
    }

    bool dialogGone()
    {
        return m_xs->waitForNoWindow(QStringLiteral("^Select Color$"));
    }

private Q_SLOTS:
    // Every test starts the editor on a pink 300 x 200 image and waits until it shows at 100 %.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_session = std::make_unique<XSession>(QStringLiteral("colourdialog"));
        m_xs = m_session.get();
        const QString missing = m_xs->missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));

        QVERIFY(m_dir->isValid());
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(Pink);
        const QString imagePath = m_dir->filePath(QStringLiteral("pink.png"));
        QVERIFY(image.save(imagePath));

        QVERIFY2(m_xs->startServer(m_dir->path(), {100, 13, 7, 850}), qPrintable(m_xs->error()));
        QVERIFY2(m_xs->startEditor({imagePath}), qPrintable(m_xs->error()));
        // What the tests change stays unsaved: the editor is killed at the end, not asked to quit.
        m_xs->killEditorAtFinish();
        m_box = m_xs->waitForColour(Pink, 300 * 200 * 9 / 10, &m_shot);
        if (m_box.isNull()) return m_xs->finish(QStringLiteral("the image did not appear on screen"), m_shot);
    }

    void cleanup()
    {
        m_xs = nullptr;
        m_session.reset();
        m_dir.reset();
    }

    void chooseCancelAndType()
    {
        XSession& xs = *m_xs;
        const QRect box = m_box;
        auto finish = [&](const QString& failure) { xs.finish(failure, m_shot); };

        const QString window = xs.findWindow(QStringLiteral("pink.png"));
        QVERIFY(!window.isEmpty());
        const QRect main = xs.windowGeometry(window);
        QVERIFY(main.isValid());

        // The text tool (T); its colour swatch, black, at the left of the tool bar along the window's
        // bottom (left of the font field, whose arrow is black too).
        QVERIFY(xs.moveTo(box.center()));
        QVERIFY(xs.focusAndKey(QStringLiteral("t")));
        QVERIFY(xs.moveTo(QPoint(5, 5)));
        const QRect toolBar(main.left(), main.bottom() - 40, 90, 41);
        QRect swatch;
        const auto swatchFound = [&](const QImage& s) {
            int count = 0;
            swatch = screen::colourBox(s, Black, &count, toolBar);
            return qAbs(swatch.width() - 40) <= 2 && qAbs(swatch.height() - 20) <= 2 &&
                   count >= swatch.width() * swatch.height() * 9 / 10;
        };
        if (!waitFor(swatchFound)) return finish(QStringLiteral("no black text colour swatch in the tool bar"));

        // A colour typed into the dialog shows on the swatch while the dialog is open; Escape puts
        // the old one back.
        QString dialog = openDialog(swatch);
        if (dialog.isEmpty()) return finish(QStringLiteral("the swatch opened no colour dialog"));
        QRect area = xs.windowGeometry(dialog);
        if (!typeHex(area, QStringLiteral("1e3cf0"))) return finish(QStringLiteral("no hexadecimal field in the dialog"));
        if (!waitFor([&](const QImage& s) { return swatchShows(s, swatch, Blue); }))
            return finish(QStringLiteral("the swatch did not follow the dialog"));
        QVERIFY(key(QStringLiteral("Escape")));
        if (!dialogGone()) return finish(QStringLiteral("Escape did not close the dialog"));
        if (!waitFor([&](const QImage& s) { return swatchShows(s, swatch, Black); }))
            return finish(QStringLiteral("Escape did not put the old colour back"));

        // The same with the Cancel button (right of Ok at the dialog's bottom right).
        dialog = openDialog(swatch);
        if (dialog.isEmpty()) return finish(QStringLiteral("the swatch opened no colour dialog again"));
        area = xs.windowGeometry(dialog);
        if (!typeHex(area, QStringLiteral("1e3cf0"))) return finish(QStringLiteral("no hexadecimal field in the dialog"));
        if (!waitFor([&](const QImage& s) { return swatchShows(s, swatch, Blue); }))
            return finish(QStringLiteral("the swatch did not follow the dialog"));
        QVERIFY(xs.click(QPoint(area.right() - 48, area.bottom() - 20)));
        if (!dialogGone()) return finish(QStringLiteral("Cancel did not close the dialog"));
        if (!waitFor([&](const QImage& s) { return swatchShows(s, swatch, Black); }))
            return finish(QStringLiteral("Cancel did not put the old colour back"));

        // Return keeps the colour, and the dialog opens again with it.
        dialog = openDialog(swatch);
        if (dialog.isEmpty()) return finish(QStringLiteral("the swatch opened no colour dialog a third time"));
        area = xs.windowGeometry(dialog);
        if (!typeHex(area, QStringLiteral("1e3cf0"))) return finish(QStringLiteral("no hexadecimal field in the dialog"));
        QVERIFY(key(QStringLiteral("Return")));
        if (!dialogGone()) return finish(QStringLiteral("Return did not close the dialog"));
        if (!waitFor([&](const QImage& s) { return swatchShows(s, swatch, Blue); }))
            return finish(QStringLiteral("Return did not keep the colour"));
        dialog = openDialog(swatch);
        if (dialog.isEmpty()) return finish(QStringLiteral("the swatch opened no colour dialog a fourth time"));
        area = xs.windowGeometry(dialog);
        // The dialog's own swatch (100 x 22) shows the colour it starts from.
        if (!waitFor([&](const QImage& s) { return screen::countColour(s, area, Blue) >= 96 * 18; }))
            return finish(QStringLiteral("the dialog did not open with the kept colour"));
        QVERIFY(key(QStringLiteral("Escape")));
        if (!dialogGone()) return finish(QStringLiteral("Escape did not close the dialog"));

        // Text typed into the image is drawn in the colour: blue letters, nothing black.
        // The click starts a text box: the screen changes there before the keys.
        const QImage beforeText = xs.grab();
        QVERIFY(xs.click(QPoint(box.left() + 50, box.top() + 70)));
        if (xs.waitForChange(beforeText, box.adjusted(-20, -20, 20, 20)).isNull())
            return finish(QStringLiteral("a click of the text tool started no text box"));
        for (const QString& k : {QStringLiteral("shift+b"), QStringLiteral("e"), QStringLiteral("e")})
            QVERIFY(key(k));
        QVERIFY(key(QStringLiteral("Escape")));
        QVERIFY(xs.moveTo(QPoint(5, 5)));
        const QRect inner = box.adjusted(2, 2, -2, -2);
        if (!waitFor([&](const QImage& s) {
                return screen::countColour(s, inner, Blue) >= 40 && screen::darkPixels(s, inner, 40) == 0;
            }))
            return finish(QStringLiteral("the text is not drawn in the chosen colour"));
        xs.finish();
    }

    // Edit > Fill Selection (Del) over the whole image: the colour dialog opened from its swatch, on
    // top of it, chooses the colour; Return there keeps the fill dialog open, Return in the fill dialog
    // fills the image; Ctrl+Z takes the fill back.
    void fillSelectionWithChosenColour()
    {
        XSession& xs = *m_xs;
        const QRect box = m_box;
        auto finish = [&](const QString& failure) { xs.finish(failure, m_shot); };

        QVERIFY(xs.moveTo(QPoint(5, 5)));
        // Ctrl+A selects all: the selection's outline shows around the image before Del.
        const QImage unselected = xs.grab();
        QVERIFY(xs.focusAndKey(QStringLiteral("ctrl+a")));
        if (xs.waitForDifference(unselected, box.adjusted(-6, -6, 6, 6)).isNull())
            return finish(QStringLiteral("Ctrl+A showed no selection"));
        QVERIFY(xs.focusAndKey(QStringLiteral("Delete")));
        const QString fill = xs.waitForWindow(QStringLiteral("^Clear Selection$"));
        if (fill.isEmpty()) return finish(QStringLiteral("Del showed no fill dialog"));
        if (xs.waitForDrawn(fill).isNull()) return finish(QStringLiteral("the fill dialog did not settle"));
        const QRect fillArea = xs.windowGeometry(fill);
        // The fill colour's swatch, white, in the right half of the dialog's upper half.
        const QRect swatchArea(fillArea.left() + fillArea.width() / 2, fillArea.top(), fillArea.width() / 2,
                               fillArea.height() / 2);
        QRect swatch;
        const auto swatchFound = [&](const QImage& s) {
            int count = 0;
            swatch = screen::colourBox(s, White, &count, swatchArea);
            return swatch.width() >= 30 && swatch.height() >= 15 && count >= swatch.width() * swatch.height() * 8 / 10;
        };
        if (!waitFor(swatchFound)) return finish(QStringLiteral("no colour swatch in the fill dialog"));

        const QString dialog = openDialog(swatch);
        if (dialog.isEmpty()) return finish(QStringLiteral("the fill dialog's swatch opened no colour dialog"));
        if (!typeHex(xs.windowGeometry(dialog), QStringLiteral("14c83c")))
            return finish(QStringLiteral("no hexadecimal field in the dialog"));
        QVERIFY(key(QStringLiteral("Return")));
        if (!dialogGone()) return finish(QStringLiteral("Return did not close the colour dialog"));
        if (xs.findWindow(QStringLiteral("^Clear Selection$")).isEmpty())
            return finish(QStringLiteral("Return in the colour dialog closed the fill dialog too"));
        if (!waitFor([&](const QImage& s) { return swatchShows(s, swatch, Green); }))
            return finish(QStringLiteral("the fill dialog's swatch did not take the colour"));

        QVERIFY(xs.focusAndKey(QStringLiteral("Return"), QStringLiteral("^Clear Selection$")));
        const QRect inner = box.adjusted(3, 3, -3, -3);
        const int all = inner.width() * inner.height();
        if (!waitFor([&](const QImage& s) { return screen::countColour(s, inner, Green) >= all * 9 / 10; }))
            return finish(QStringLiteral("the image was not filled with the chosen colour"));
        QVERIFY(xs.findWindow(QStringLiteral("^Clear Selection$")).isEmpty());

        QVERIFY(xs.focusAndKey(QStringLiteral("ctrl+z")));
        if (!waitFor([&](const QImage& s) {
                return screen::countColour(s, inner, Pink) >= all * 9 / 10 && screen::countColour(s, inner, Green) == 0;
            }))
            return finish(QStringLiteral("Ctrl+Z did not take the fill back"));
        xs.finish();
    }
};

QTEST_MAIN(TestColourDialogSmoke)
#include "tst_colourdialogsmoke.moc"
