// libFuzzer target: the hand-off message a later launch sends to the running editor. Any bytes must be
// refused or give absolute names, without a crash, a hang or a sanitizer report; what is accepted
// encodes back to the same body.
//   build/fuzz/fuzz/fuzz_handoff -max_len=5000 corpus
#include "app/instance/InstanceMessage.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList names;
    if (size >= 4) (void)instance_message::announcedLength(body.constData());
    if (!instance_message::decode(body, &names)) return 0;
    for (const QString& name : names)
        if (!name.startsWith(QLatin1Char('/'))) __builtin_trap();
    QStringList again;
    if (!instance_message::decode(instance_message::encode(names), &again) || again != names) __builtin_trap();
    return 0;
}
