#pragma once

// One editor window for the rows of a test that need a window but not a fresh one, and the brush
// presets made before any window as the editor's main makes them (the first window loads the built-in
// pages, every later one uses them). Make it in initTestCase, after the program's tables and types, and
// drop it in cleanupTestCase; a row takes the window with no document open and closes every document it
// opened when it ends.

#include "app/Morvanta.h"
#include "imaging/ObjectModel.h"
#include "tools/BrushPresetManager.h"

#include <QScopeGuard>
#include <QStringList>

#include <memory>

class SharedWindow
{
public:
    SharedWindow() : m_presets(std::make_unique<BrushPresetManager>()) {}
    ~SharedWindow()
    {
        m_window.reset();
        m_presets.reset();
    }
    SharedWindow(const SharedWindow&) = delete;
    SharedWindow& operator=(const SharedWindow&) = delete;

    // The window, made on first use; no document is open in it.
    Morvanta& window()
    {
        if (!m_window) m_window = std::make_unique<Morvanta>(QStringList{QStringLiteral("morvanta")});
        return *m_window;
    }
    // Closes every document of the window (without asking) when the returned guard goes.
    auto closeDocumentsAtEnd()
    {
        return qScopeGuard([this] {
            if (m_window) m_window->closeAllProjects();
        });
    }

private:
    std::unique_ptr<BrushPresetManager> m_presets;
    std::unique_ptr<Morvanta> m_window;
};
