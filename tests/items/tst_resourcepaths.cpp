// Every resource path the program names exists in the compiled resource tree: the ":/..." and
// "qrc:/..." literals of src/ and resources/Qml, the document and icon names the C++ code hands to the
// interface ("FilterDialogs/...qml", "Images/Icons/Brush"), and the relative image and document paths
// of the declarative documents, resolved from the document's own folder. The source tree is read
// as text, so a path added anywhere is checked without a list to keep up.
#include "items/Resources.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

struct Named
{
    QString path;  // as written
    QString where; // file:line
};
Q_DECLARE_METATYPE(Named)

namespace {

QString sourceDir()
{
    return QStringLiteral(MORVANTA_SOURCE_DIR);
}

QStringList sourceFiles(const QString& folder, const QStringList& patterns)
{
    QStringList files;
    QDirIterator it(sourceDir() + QLatin1Char('/') + folder, patterns, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// Every string literal of the file matching the expression, with its place.
QList<Named> literals(const QString& file, const QRegularExpression& re)
{
    QList<Named> found;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return found;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    const QString rel = QDir(sourceDir()).relativeFilePath(file);
    for (int i = 0; i < lines.size(); ++i) {
        auto m = re.globalMatch(lines.at(i));
        while (m.hasNext())
            found << Named{m.next().captured(QStringLiteral("path")), rel + QLatin1Char(':') + QString::number(i + 1)};
    }
    return found;
}

// All files of the resource tree, as ":/..." paths.
const QStringList& resourceFiles()
{
    static const QStringList files = [] {
        QStringList all;
        QDirIterator it(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            all << it.next();
        return all;
    }();
    return files;
}

// A path with "%1"-style fields (any text) or "*" (any text within a folder) stands for at least
// one file of the tree.
bool existsInTree(const QString& path)
{
    if (path.contains(QLatin1Char('%')) || path.contains(QLatin1Char('*'))) {
        QString marked = path;
        marked.replace(QRegularExpression(QStringLiteral("%\\d")), QStringLiteral("\x01"));
        marked.replace(QLatin1Char('*'), QLatin1Char('\x02'));
        QString pattern = QRegularExpression::escape(marked);
        pattern.replace(QStringLiteral("\\\x01"), QStringLiteral(".+"));
        pattern.replace(QStringLiteral("\\\x02"), QStringLiteral("[^/]*"));
        const QRegularExpression re(QLatin1Char('^') + pattern + QLatin1Char('$'));
        for (const QString& f : resourceFiles())
            if (re.match(f).hasMatch()) return true;
        return false;
    }
    if (path.endsWith(QLatin1Char('/'))) return QFileInfo(path).isDir();
    return QFileInfo(path).isFile();
}

// ":/X", "qrc:/X" and "qrc:///X" name the same file.
QString treePath(QString path)
{
    if (path.startsWith(QLatin1String("qrc:"))) {
        path = path.mid(4);
        while (path.startsWith(QLatin1String("//")))
            path.remove(0, 1);
        path.prepend(QLatin1Char(':'));
    }
    return path;
}

} // namespace

class TestResourcePaths : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        initMorvantaResources();
        QVERIFY(QFileInfo(QStringLiteral(":/Qml/Main.qml")).isFile());
        QVERIFY(QFileInfo(sourceDir() + QStringLiteral("/src")).isDir());
    }

    void everyNamedPathExists_data();
    void everyNamedPathExists();
};

void TestResourcePaths::everyNamedPathExists_data()
{
    QTest::addColumn<QList<Named>>("named");
    QTest::addColumn<QString>("base");

    // Absolute paths: ":/..." and "qrc:/..." in the code and the documents.
    const QRegularExpression absolute(QStringLiteral("[\"'](?<path>(?:qrc:/+|:/)[^\"'\\s]*)[\"']"));
    QList<Named> code, documents;
    for (const QString& f : sourceFiles(QStringLiteral("src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}))
        code << literals(f, absolute);
    const QStringList qml =
        sourceFiles(QStringLiteral("resources/Qml"), {QStringLiteral("*.qml"), QStringLiteral("*.js")});
    for (const QString& f : qml)
        documents << literals(f, absolute);
    QTest::newRow(":/ and qrc:/ in src") << code << QString();
    QTest::newRow(":/ and qrc:/ in resources/Qml") << documents << QString();

    // Documents the C++ code names, loaded from the documents' folder: controls, tool controls,
    // dialogs and button bars.
    const QRegularExpression document(
        QStringLiteral("\"(?<path>(?:Qml/)?(?:FilterDialogs|ToolControls|Dialogs|Widgets)/[A-Za-z0-9_/]+\\.qml)\""));
    QList<Named> documentNames;
    for (const QString& f : sourceFiles(QStringLiteral("src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}))
        documentNames << literals(f, document);
    QTest::newRow("documents named in src") << documentNames << QStringLiteral(":/Qml/");

    // Tool icons: the tool panel adds ".png" and "Selected.png" to the name.
    const QRegularExpression icon(QStringLiteral("\"(?<path>Images/Icons/[A-Za-z0-9_]+)\""));
    QList<Named> icons;
    for (const QString& f : sourceFiles(QStringLiteral("src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}))
        for (const Named& n : literals(f, icon))
            icons << Named{n.path + QStringLiteral(".png"), n.where}
                  << Named{n.path + QStringLiteral("Selected.png"), n.where};
    QTest::newRow("tool icons named in src") << icons << QStringLiteral(":/Qml/");

    // Relative images, documents and scripts of each document, from the document's own folder.
    // A literal after "+" is the tail of a name built at run time ("Selected.png"), not a path.
    const QRegularExpression relative(
        QStringLiteral("(?<!\\+\\s)[\"'](?<path>(?:\\.\\./)*[A-Za-z0-9_]+(?:/[A-Za-z0-9_]+)*\\.(?:png|jpg|qml|js|txt))[\"']"));
    for (const QString& f : qml) {
        const QList<Named> named = literals(f, relative);
        if (named.isEmpty()) continue;
        const QString folder = QDir(sourceDir() + QStringLiteral("/resources")).relativeFilePath(QFileInfo(f).path());
        QTest::newRow(qPrintable(QDir(sourceDir()).relativeFilePath(f)))
            << named << QStringLiteral(":/") + folder + QLatin1Char('/');
    }
}

void TestResourcePaths::everyNamedPathExists()
{
    QFETCH(QList<Named>, named);
    QFETCH(QString, base);
    // The clarity filter's on-canvas controls name a document that nothing loads.
    static const QSet<QString> neverLoaded{QStringLiteral("FilterControls/Clarity.qml")};
    QStringList missing;
    int checked = 0;
    for (const Named& n : named) {
        if (neverLoaded.contains(n.path)) continue;
        QString path = base.isEmpty() ? treePath(n.path) : base + n.path;
        if (!base.isEmpty() && n.path.startsWith(QLatin1String("Qml/"))) path = QStringLiteral(":/") + n.path;
        // The bare root (":/", "qrc:///") and a placeholder written in a comment ("qrc:///Qml/...").
        if (path == QLatin1String(":/") || path.endsWith(QLatin1String("..."))) continue;
        ++checked;
        if (!existsInTree(QDir::cleanPath(path) + (path.endsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString())))
            missing << QStringLiteral("%1 (%2)").arg(n.path, n.where);
    }
    missing.removeDuplicates();
    QVERIFY2(missing.isEmpty(),
             qPrintable(QStringLiteral("%1 of %2 named paths are not in the resource tree:\n  ")
                            .arg(missing.size())
                            .arg(checked) +
                        missing.join(QStringLiteral("\n  "))));
}

QTEST_GUILESS_MAIN(TestResourcePaths)
#include "tst_resourcepaths.moc"
