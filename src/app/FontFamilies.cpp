/*
 * Lists the system's font families through userFontFamilies; the index lookup strips the foundry
 * first and gives -1 when the family is absent.
 */
#include "app/Morvanta.h"

#include "tools/FontFamilyNames.h"

#include <QFontDatabase>

QStringList Morvanta::fontFamilies() const
{
    return userFontFamilies(QFontDatabase::families(QFontDatabase::Any));
}

int Morvanta::fontFamilyIndex(const QString& family) const
{
    return int(fontFamilies().indexOf(familyWithoutFoundry(family)));
}
