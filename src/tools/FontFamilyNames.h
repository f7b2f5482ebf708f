#pragma once

#include <QString>
#include <QStringList>

// Font family names as a user sees them. The font database lists a family once per foundry when
// several foundries provide it ("C059 [UKWN]", "C059 [urw]"); a user knows the family, and asking
// the font system for the bare name ("C059") gets one of them.

// The family without a trailing foundry in brackets: "C059 [urw]" -> "C059".
QString familyWithoutFoundry(const QString& family);

// The families without foundries, each once, in the order given (the database's is alphabetical).
QStringList userFontFamilies(const QStringList& databaseFamilies);

// The installed family the font system draws for a requested one: the family itself when it is
// installed, else its substitute (on Linux a metric-compatible face such as "Liberation Sans" or
// "Nimbus Sans" for "Arial"). Without a GUI application the requested name comes back unchanged.
QString installedFamilyFor(const QString& requested);
