#pragma once

// Reaches into the panel for tests and benchmarks: a binding to count how
// often bindings run, and the asynchronous update to time it.

#include "UI/MainComponent.h"

namespace KarvellMk2
{

struct MainComponentProbe
{
    static void addBinding (MainComponent& panel, KarvellMk2ParamID id, std::function<void (const ParameterValue&)> binding)
    {
        panel.bindParameter (panel.fixedBindings, id, std::move (binding));
    }

    // Runs the asynchronous update now, as the message loop would.
    static void update (MainComponent& panel) { panel.handleAsyncUpdate(); }
};

} // namespace KarvellMk2
