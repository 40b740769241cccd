// Build-time tool: draws the editor's own art and writes the image pack.
//
//   karvell_artrenderer render <art folder> <pack file> [--fonts <folder>]
//       draws every image of the pack at its pixel size into <art folder> as
//       PNG, the application icons into <art folder>/icons/<N>x<N>/apps/, and
//       writes the pack
//   karvell_artrenderer verify <pack file>
//       checks a supplied pack: well-formed, every image present once and
//       decodable at its size
//   karvell_artrenderer --preview <out.png> [--page section|footswitch|about]
//                       [--scale <s>] [--fonts <folder>]
//       puts the images together at their places on the panel, as the window
//       shows them (scale 1: the panel's 624 x 890)
//
// Everything is drawn in software from code and from the DejaVu fonts read
// straight from their files, so every machine renders the same bytes and no
// display is needed. Knobs are shaded pixel by pixel (a small lighting model
// with the light above the panel); flat parts are JUCE vector drawing.

#include "ArtGeometry.h"
#include "Images.h"
#include "ImagePackFile.h"
#include "LayoutChecks.h"
#include "Preview.h"
#include "Primitives.h"

#include <cstdio>

using namespace KarvellMk2::Art;

namespace
{
int fail (const String& message)
{
    std::fprintf (stderr, "karvell_artrenderer: %s\n", message.toRawUTF8());
    return 1;
}

int usage()
{
    std::fprintf (stderr, "usage: karvell_artrenderer render <art folder> <pack file> [--fonts <folder>]\n"
                          "       karvell_artrenderer verify <pack file>\n"
                          "       karvell_artrenderer --preview <out.png> [--page section|footswitch|about] [--scale <s>] [--fonts <folder>]\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (String::fromUTF8 (argv[i]));
    if (args.isEmpty())
        return usage();

    File fontFolder ("/usr/share/fonts/truetype/dejavu");
    float scale = 1.0f;
    int page = 0;
    StringArray positional;
    for (int i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--fonts" && i + 1 < args.size())
            fontFolder = File::getCurrentWorkingDirectory().getChildFile (args[++i]);
        else if (args[i] == "--page" && i + 1 < args.size())
            page = StringArray { "section", "footswitch", "about" }.indexOf (args[++i]);
        else if (args[i] == "--scale" && i + 1 < args.size())
            scale = args[++i].getFloatValue();
        else
            positional.add (args[i]);
    }
    const auto cwd = File::getCurrentWorkingDirectory();

    if (positional[0] == "verify" && positional.size() == 2)
    {
        MemoryBlock pack;
        const auto file = cwd.getChildFile (positional[1]);
        if (! file.loadFileAsData (pack))
            return fail ("cannot read the image pack " + file.getFullPathName());
        const auto problems = verifyPack (pack);
        if (! problems.isEmpty())
            return fail ("the image pack " + file.getFullPathName() + " cannot be used: " + problems.joinIntoString ("; "));
        return 0;
    }

    const bool render = positional[0] == "render" && positional.size() == 3;
    const bool preview = positional[0] == "--preview" && positional.size() == 2 && scale > 0.0f && page >= 0;
    if (! render && ! preview)
        return usage();
    if (! loadFonts (fontFolder))
        return 1;

    LayoutChecker layout;
    addLayoutKeepouts (layout);
    const auto art = renderAll (layout);
    if (! layout.problems.isEmpty())
        return fail ("the panel layout has collisions:\n  " + layout.problems.joinIntoString ("\n  "));

    if (preview)
    {
        auto panel = composePreview (art, page);
        if (scale != 1.0f)
            panel = panel.rescaled (roundToInt (panelWidth * scale), roundToInt (panelHeight * scale), Graphics::highResamplingQuality);
        const auto png = encodePng (panel);
        if (! writeFileSafely (cwd.getChildFile (positional[1]), png.getData(), png.getSize()))
            return fail ("cannot write " + positional[1]);
        return 0;
    }

    const auto artFolder = cwd.getChildFile (positional[1]);
    std::vector<std::pair<String, MemoryBlock>> entries;
    for (const auto& wanted : packImages)
    {
        const auto& image = art.at (wanted.name);
        jassert (image.getWidth() == wanted.width && image.getHeight() == wanted.height);
        auto png = encodePng (image);
        if (! writeFileSafely (artFolder.getChildFile (wanted.name), png.getData(), png.getSize()))
            return fail ("cannot write " + artFolder.getChildFile (wanted.name).getFullPathName());
        entries.emplace_back (wanted.name, std::move (png));
    }
    for (const int size : iconSizes)
    {
        const auto png = encodePng (renderIcon (size));
        const auto file = artFolder.getChildFile ("icons/" + String (size) + "x" + String (size) + "/apps/" + iconName);
        if (! writeFileSafely (file, png.getData(), png.getSize()))
            return fail ("cannot write " + file.getFullPathName());
    }
    const auto pack = buildPack (entries);
    const auto problems = verifyPack (pack);
    if (! problems.isEmpty())
        return fail ("the rendered pack is unusable: " + problems.joinIntoString ("; "));
    if (! writeFileSafely (cwd.getChildFile (positional[2]), pack.getData(), pack.getSize()))
        return fail ("cannot write " + positional[2]);
    return 0;
}
