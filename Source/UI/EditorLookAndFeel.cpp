/*
 * Keeps one process-wide editor look-and-feel in a function-local static. Install creates it and
 * makes it the framework default. Uninstall detaches it, clears cached typefaces, then destroys
 * it. A repeated call of either does nothing.
 */
#include "UI/EditorLookAndFeel.h"

#include <memory>

namespace KarvellMk2
{

namespace
{

std::unique_ptr<EditorLookAndFeel>& installed()
{
    static std::unique_ptr<EditorLookAndFeel> instance;
    return instance;
}

} // namespace

EditorLookAndFeel::EditorLookAndFeel()
{
    setDefaultSansSerifTypefaceName (sansSerifTypefaceName);
}

void installEditorLookAndFeel()
{
    auto& instance = installed();
    if (instance != nullptr)
        return;

    instance = std::make_unique<EditorLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel (instance.get());
    // Faces cached under the previous default would otherwise outlive it.
    juce::Typeface::clearTypefaceCache();
}

void uninstallEditorLookAndFeel()
{
    auto& instance = installed();
    if (instance == nullptr)
        return;

    // Detached before the reset, so the default never points at a destroyed object.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    juce::Typeface::clearTypefaceCache();
    instance.reset();
}

} // namespace KarvellMk2
