#include "app/Morvanta.h"

#include <QFontDatabase>

QStringList Morvanta::fontFamilies() const
{
    return QFontDatabase::families(QFontDatabase::Any);
}

int Morvanta::fontFamilyIndex(const QString& family) const
{
    return int(fontFamilies().indexOf(family));
}
