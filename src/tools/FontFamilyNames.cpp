/*
 * Strips a trailing bracketed foundry from font family names and dedupes the stripped list,
 * keeping the input order. It also asks the font system which family it draws for a name.
 */
#include "tools/FontFamilyNames.h"

#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSet>

QString familyWithoutFoundry(const QString& family)
{
    // Anchored at the end, so only a final bracket group goes: "C059 [urw] " becomes "C059", and a
    // bracket mid-name stays.
    static const QRegularExpression foundry(QStringLiteral("\\s*\\[[^\\]]*\\]\\s*$"));
    QString name = family;
    name.remove(foundry);
    return name.trimmed();
}

QStringList userFontFamilies(const QStringList& databaseFamilies)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString& f : databaseFamilies) {
        const QString name = familyWithoutFoundry(f);
        // A name that strips to empty is dropped, and a repeat keeps its first position.
        if (name.isEmpty() || seen.contains(name)) continue;
        seen.insert(name);
        out << name;
    }
    return out;
}

QString installedFamilyFor(const QString& requested)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return requested;
    const QString drawn = familyWithoutFoundry(QFontInfo(QFont(requested)).family());
    return drawn.isEmpty() ? requested : drawn;
}
