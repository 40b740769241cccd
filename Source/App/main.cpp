/*
 * Starts the editor: JUCE's macro makes the entry point that runs KarvellMk2EditorApplication.
 */
#include "App/KarvellMk2EditorApplication.h"

START_JUCE_APPLICATION (KarvellMk2::KarvellMk2EditorApplication)
