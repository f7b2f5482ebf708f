#pragma once

#include "app/CpuFeatures.h"

#include <QString>

#include <functional>
#include <optional>

class Morvanta;

// What a test may replace in the start-up sequence. The defaults are the real program.
struct StartupOptions
{
    CpuIdProbe cpuId = hardwareCpuId;
    // Called with the name of each step as it runs: "cpu", "codec", "names", "application", "types",
    // "instance" (or "handOff", after which the launch ends), "colourTables", "filters", "cursors",
    // "fonts", "window", "show", "loop", then at shutdown
    // "closeProjects", "deleteWindow", "deleteFilters", "freeCursors", "freeColourTables",
    // "releaseCodec".
    std::function<void(const QString& step)> record;
    // Shows the refusal on a processor without SSE2; the default is a modal critical box.
    std::function<void(const QString& title, const QString& text)> refuse;
    // Runs the event loop with the shown window; the default is QApplication::exec.
    std::function<int(Morvanta* window)> runEventLoop;
    // The single-instance key: unset is the editor's own (or "MORVANTA_INSTANCE_KEY" from the
    // environment); empty runs without hand-off.
    std::optional<QString> instanceKey;
};

// The program: checks the processor, brings up the codec library, the application object, the
// declarative types, the registries, the fonts and the main window, runs the event loop and tears
// everything down in reverse. An application object that already exists (a test's) is used as it is.
int morvantaMain(int argc, char** argv, const StartupOptions& options = {});

// Registers the native declarative types under "Morvanta" 1.0 (once per process).
void registerDeclarativeTypes();

// Allocates the main window with the command line and makes it the process's main window.
Morvanta* createMainWindow(int argc, char** argv);
