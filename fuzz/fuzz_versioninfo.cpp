// libFuzzer target: a reply of the version endpoint, read and turned into the announcement's text. Any
// bytes must parse (or stop parsing) without a crash, a hang or a sanitizer report, and feature texts
// never reach the announcement as markup.
//   build/fuzz/fuzz/fuzz_versioninfo -max_len=70000 corpus
#include "app/version/VersionInfo.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray reply(reinterpret_cast<const char*>(data), qsizetype(size));
    const VersionInfo info = parseVersionInfo(reply);
    (void)shouldAnnounce(info);
    const QString text = announcementText(info, QStringLiteral("https://example.org/"));
    // A feature is listed as an item of its own; one with markup must appear there escaped (the text's own
    // tags contain '<', so a bare search for the feature would match them).
    for (const QString& feature : info.features)
        if (feature.contains(QLatin1Char('<'))
            && text.contains(QStringLiteral("<li>") + feature.left(200) + QStringLiteral("</li>")))
            __builtin_trap();
    return 0;
}
