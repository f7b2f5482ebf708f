// Every window test runs the decoder process of this build tree: the test executables do not sit
// beside it as the editor does.
#include "imaging/decoder/DecoderProcess.h"

#include <QCoreApplication>

namespace {
void useBuiltDecoder()
{
    setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE));
}
} // namespace
Q_COREAPP_STARTUP_FUNCTION(useBuiltDecoder)
