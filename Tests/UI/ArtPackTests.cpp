// The image pack the build renders: laid out as the editor reads it, every
// image the editor asks for present once at the size its layout is built on,
// and the dial film strips turning clockwise through their sweep.

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace
{
// The name an image is stored under and the pixel size it must decode to.
struct ExpectedImage
{
    const char* name;
    int width;
    int height;
};

// The pack must hold exactly this many entries. The tests assert the table count against the
// length of this list.
const ExpectedImage expectedImages[] = {
    { "KarvellV2Body@2x.png", 624, 890 },
    { "GlobalTab@2x.png", 572, 428 },
    { "FootswitchesTab@2x.png", 572, 428 },
    { "AboutTab@2x.png", 572, 428 },
    { "KarVellLargeDialFilm@2x.png", 136, 13464 },
    { "VeltrinoxFXDialsFilm@2x.png", 146, 15444 },
    { "SwitchUp@2x.png", 40, 64 },
    { "SwitchCenter@2x.png", 40, 64 },
    { "SwitchDown@2x.png", 40, 64 },
    { "CloseOff.png", 36, 36 },
    { "CloseOn.png", 36, 36 },
    { "MaximizeOff.png", 36, 36 },
    { "MaximizeOn.png", 36, 36 },
    { "MinimizeOff.png", 36, 36 },
    { "MinimizeOn.png", 36, 36 },
    { "EffectsSectionReadoutBoxArrowLeftOff@2x.png", 20, 26 },
    { "EffectsSectionReadoutBoxArrowLeftOn@2x.png", 20, 26 },
    { "EffectsSectionReadoutBoxArrowRightOff@2x.png", 20, 26 },
    { "EffectsSectionReadoutBoxArrowRightOn@2x.png", 20, 26 },
    { "ListOff@2x.png", 52, 20 },
    { "ListOn@2x.png", 52, 20 },
    { "SaveOff@2x.png", 80, 28 },
    { "SaveOn@2x.png", 80, 28 },
    { "FXBlockOff@2x.png", 60, 60 },
    { "FXBlockOn@2x.png", 60, 60 },
    { "FXReadout@2x.png", 274, 52 },
    { "FXRedLine@2x.png", 566, 4 },
    { "NotAssigned.png", 32, 32 },
    { "Assigned.png", 32, 32 },
    { "Invert.png", 32, 32 },
    { "CompareOff@2x.png", 104, 28 },
    { "CompareOn@2x.png", 104, 28 },
};

// Reads a little-endian 32-bit word, so the bytes 01 00 00 00 give 1. The caller must make sure
// four bytes are readable at `p`.
uint32_t readU32 (const uint8_t* p)
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

// One 16-byte table row: four little-endian words in this order, with offsets counted from the
// start of the pack.
struct Entry
{
    uint32_t nameOffset, nameLength, dataOffset, dataSize;
};

struct Pack
{
    juce::MemoryBlock bytes;
    std::vector<Entry> entries;

    const uint8_t* data() const { return static_cast<const uint8_t*> (bytes.getData()); }
    // Names are not NUL-terminated; each is taken by its offset and length.
    std::string nameOf (const Entry& e) const { return std::string (reinterpret_cast<const char*> (data() + e.nameOffset), e.nameLength); }

    // Searches linearly and decodes the first entry whose name matches. Returns an invalid image
    // if no entry matches or the bytes do not decode.
    juce::Image image (const std::string& name) const
    {
        for (const auto& e : entries)
            if (nameOf (e) == name)
            {
                juce::MemoryInputStream in (data() + e.dataOffset, e.dataSize, false);
                return juce::ImageFileFormat::loadFrom (in);
            }
        return {};
    }
};

// Read once: the film strips are large and several tests look at them.
const Pack& renderedPack()
{
    // The pack begins with the table's offset and then its entry count, and the table is made of
    // 16-byte rows. If the file is missing, shorter than 8 bytes, or its table runs past the end,
    // the pack comes back with no entries, and the tests then fail on the count.
    static const Pack pack = []
    {
        Pack p;
        const juce::File file (KARVELL_RENDERED_IMAGE_PACK);
        if (! file.loadFileAsData (p.bytes) || p.bytes.getSize() < 8)
            return p;
        const uint32_t tableOffset = readU32 (p.data()), count = readU32 (p.data() + 4);
        // The sum is taken in 64 bits. With a 32-bit sum, a large count such as 0x10000000 times
        // 16 would wrap to a small number and pass this check.
        if ((uint64_t) tableOffset + 16ull * count > p.bytes.getSize())
            return p;
        for (uint32_t i = 0; i < count; ++i)
        {
            const auto* e = p.data() + tableOffset + 16 * i;
            p.entries.push_back ({ readU32 (e), readU32 (e + 4), readU32 (e + 8), readU32 (e + 12) });
        }
        return p;
    }();
    return pack;
}

TEST (ArtPack, HeaderBlobsNamesAndTableTileThePackWithZeroGaps)
{
    const auto& pack = renderedPack();
    ASSERT_GE (pack.bytes.getSize(), 8u) << KARVELL_RENDERED_IMAGE_PACK;
    const uint64_t size = pack.bytes.getSize();
    const uint32_t tableOffset = readU32 (pack.data()), count = readU32 (pack.data() + 4);
    ASSERT_EQ (count, pack.entries.size());
    ASSERT_EQ (count, std::size (expectedImages));
    // Together with the checks on each entry, this pins the table to the very end of the file.
    EXPECT_EQ ((uint64_t) tableOffset + 16ull * count, size) << "the table ends the pack";
    EXPECT_EQ (tableOffset % 4, 0u);

    // Every region the table names, plus header and table, sorted: none may
    // overlap, blobs and names start on multiples of 4, and every byte
    // between regions is zero. Blobs come first, then names.
    struct Region
    {
        uint64_t begin, end;
        bool isName;
    };
    // The header and the table are regions too, so a blob overlapping either of them is caught.
    std::vector<Region> regions { { 0, 8, false }, { tableOffset, size, false } };
    uint64_t lastBlobEnd = 0, firstName = size;
    for (const auto& e : pack.entries)
    {
        // Every blob and name lies before the table, and the table ends the file, so every region
        // lies inside the pack.
        ASSERT_LE ((uint64_t) e.dataOffset + e.dataSize, tableOffset);
        ASSERT_LE ((uint64_t) e.nameOffset + e.nameLength, tableOffset);
        EXPECT_EQ (e.dataOffset % 4, 0u) << pack.nameOf (e);
        EXPECT_EQ (e.nameOffset % 4, 0u) << pack.nameOf (e);
        EXPECT_GT (e.dataSize, 0u);
        regions.push_back ({ e.dataOffset, (uint64_t) e.dataOffset + e.dataSize, false });
        regions.push_back ({ e.nameOffset, (uint64_t) e.nameOffset + e.nameLength, true });
        lastBlobEnd = std::max (lastBlobEnd, (uint64_t) e.dataOffset + e.dataSize);
        firstName = std::min (firstName, (uint64_t) e.nameOffset);
    }
    EXPECT_LE (lastBlobEnd, firstName) << "names follow the blobs";
    // Once the regions are sorted by start, an overlap shows up as a region starting before the
    // previous one ends.
    std::sort (regions.begin(), regions.end(), [] (const Region& a, const Region& b) { return a.begin < b.begin; });
    for (size_t i = 1; i < regions.size(); ++i)
    {
        ASSERT_GE (regions[i].begin, regions[i - 1].end) << "regions overlap at " << regions[i].begin;
        for (uint64_t at = regions[i - 1].end; at < regions[i].begin; ++at)
            ASSERT_EQ (pack.data()[at], 0) << "padding byte at " << at;
        // A gap below 4 bytes can only be alignment padding. A blob ending at 13 with the next
        // region at 16 leaves 3 bytes, which passes; a 4-byte gap would fail.
        EXPECT_LT (regions[i].begin - regions[i - 1].end, 4u) << "gap larger than the alignment at " << regions[i - 1].end;
    }
}

TEST (ArtPack, EveryImageIsPresentOnceAndDecodesAtItsSize)
{
    const auto& pack = renderedPack();
    std::map<std::string, int> seen;
    // Counting by name exposes duplicates. `seen[...]` below gives 0 for a missing name, so a
    // missing image fails the check for 1.
    for (const auto& e : pack.entries)
        ++seen[pack.nameOf (e)];
    // `count` is used here rather than `operator[]`, so this check adds no entry to `seen`.
    EXPECT_EQ (seen.count ("FXScrollBar@2x.png"), 0u) << "the editor treats this image as absent";

    for (const auto& expected : expectedImages)
    {
        SCOPED_TRACE (expected.name);
        EXPECT_EQ (seen[expected.name], 1);
        const auto image = pack.image (expected.name);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), expected.width);
        EXPECT_EQ (image.getHeight(), expected.height);
    }
    // The body is the window's background: no hole may show the desktop.
    const auto body = pack.image ("KarvellV2Body@2x.png");
    // Only every seventh pixel, in each direction, is sampled.
    for (int y = 0; y < body.getHeight(); y += 7)
        for (int x = 0; x < body.getWidth(); x += 7)
            ASSERT_EQ (body.getPixelAt (x, y).getAlpha(), 255) << x << "," << y;
}

// The brightest direction from the knob's centre, in degrees clockwise from
// 12 o'clock: the pointer line. The centre is the centroid of the opaque
// pixels (the frame's background is transparent).
double pointerDegrees (const juce::Image& strip, juce::Rectangle<int> frame)
{
    // Sums the pixel centres (coordinate plus 0.5) of the nearly opaque pixels to find their
    // centroid.
    double sx = 0, sy = 0, n = 0;
    for (int y = frame.getY(); y < frame.getBottom(); ++y)
        for (int x = frame.getX(); x < frame.getRight(); ++x)
            if (strip.getPixelAt (x, y).getAlpha() >= 250)
            {
                sx += x + 0.5;
                sy += y + 0.5;
                n += 1;
            }
    // With fewer than 100 opaque pixels, the result is 1000. That value lies outside the sweep, so
    // both the ordering check and the evenness check in the test fail.
    if (n < 100)
        return 1000.0;
    // This is the radius of a disc with the same area as the opaque pixels, from n = πr². For
    // example, 10000 pixels give a radius of about 56.4.
    const double cx = sx / n, cy = sy / n, radius = std::sqrt (n / juce::MathConstants<double>::pi);

    // Brightness between pixel centres, so the profile over the angle is smooth.
    auto brightness = [&strip] (double x, double y)
    {
        // Interpolates bilinearly on the grid of pixel centres. At x = 10.5, fx is 10 and tx is 0,
        // so pixel column 10 alone is used.
        const double fx = std::floor (x - 0.5), fy = std::floor (y - 0.5);
        const double tx = x - 0.5 - fx, ty = y - 0.5 - fy;
        auto at = [&strip] (int px, int py) { return (double) strip.getPixelAt (px, py).getBrightness(); };
        const int ix = (int) fx, iy = (int) fy;
        return (1 - ty) * ((1 - tx) * at (ix, iy) + tx * at (ix + 1, iy)) + ty * ((1 - tx) * at (ix, iy + 1) + tx * at (ix + 1, iy + 1));
    };
    constexpr int steps = 1440; // quarter degrees
    std::vector<double> profile (steps);
    for (int i = 0; i < steps; ++i)
    {
        // Index i maps to i/4 − 180 degrees, so index 720 is 12 o'clock. With x = cx + r·sin a and
        // y = cy − r·cos a, a growing angle turns clockwise on screen, because y grows downward.
        const double a = (i * 360.0 / steps - 180.0) * juce::MathConstants<double>::pi / 180.0;
        // Sums brightness along the ray from 25% to 55% of the radius, in half-pixel steps.
        for (double r = 0.25 * radius; r <= 0.55 * radius; r += 0.5)
            profile[(size_t) i] += brightness (cx + r * std::sin (a), cy - r * std::cos (a));
    }
    // `max_element` takes the first of several equal maxima.
    const int peak = (int) (std::max_element (profile.begin(), profile.end()) - profile.begin());
    // Centre of the peak: weighted over two degrees each side, above the floor there.
    double floorLevel = profile[(size_t) peak];
    // The floor is the lowest profile value within ±8 steps, that is ±2 degrees, wrapping around
    // the circle.
    for (int k = -8; k <= 8; ++k)
        floorLevel = std::min (floorLevel, profile[(size_t) ((peak + k + steps) % steps)]);
    double weight = 0.0, moment = 0.0;
    // The centroid of the profile above the floor refines the peak by a fraction of a step. A flat
    // window has a weight of 0 and keeps the peak's own index.
    for (int k = -8; k <= 8; ++k)
    {
        const double w = profile[(size_t) ((peak + k + steps) % steps)] - floorLevel;
        weight += w;
        moment += w * k;
    }
    return (peak + (weight > 0.0 ? moment / weight : 0.0)) * 360.0 / steps - 180.0;
}

struct StripCase
{
    const char* name;
    int frameWidth, frameHeight;
    // Frames are stacked vertically in the strip, one every `frameHeight` rows.
    int emptyBelow; // rows from here down stay transparent (the editor writes there)
};

// Readable test names (the default prints the case's bytes).
void PrintTo (const StripCase& c, std::ostream* os)
{
    *os << c.name;
}

class DialStrip : public ::testing::TestWithParam<StripCase>
{
};

// Each frame is checked for distinctness, transparent margins, and a pointer angle that rises
// evenly across the sweep.
TEST_P (DialStrip, NinetyNineDistinctFramesTurnClockwiseFromSevenToFiveOClock)
{
    const auto c = GetParam();
    const auto strip = renderedPack().image (c.name);
    ASSERT_TRUE (strip.isValid());
    ASSERT_EQ (strip.getHeight(), 99 * c.frameHeight);

    // Each frame's pixels are hashed. Two different frames whose hashes collide would count as
    // one, and the check for 99 would fail.
    std::set<size_t> frames;
    double previous = -1000.0;
    for (int f = 0; f < 99; ++f)
    {
        SCOPED_TRACE ("frame " + std::to_string (f));
        const juce::Rectangle<int> frame { 0, f * c.frameHeight, c.frameWidth, c.frameHeight };
        // `createCopy` gives a frame-sized image, so the coordinates below are relative to the
        // frame.
        const auto pixels = strip.getClippedImage (frame).createCopy();
        juce::MemoryOutputStream raw;
        for (int y = 0; y < pixels.getHeight(); ++y)
            for (int x = 0; x < pixels.getWidth(); ++x)
                raw.writeInt ((int) pixels.getPixelAt (x, y).getARGB());
        frames.insert (std::hash<std::string_view> {} (std::string_view (static_cast<const char*> (raw.getData()), raw.getDataSize())));

        // The panel shows around the knob.
        EXPECT_EQ (pixels.getPixelAt (0, 0).getAlpha(), 0);
        EXPECT_EQ (pixels.getPixelAt (c.frameWidth - 1, 0).getAlpha(), 0);
        // For the large dial, `emptyBelow` equals the frame height, so this loop checks no rows.
        for (int y = c.emptyBelow; y < c.frameHeight; ++y)
            for (int x = 0; x < c.frameWidth; ++x)
                ASSERT_EQ (pixels.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;

        // The angle is measured on the whole strip, inside this frame's rectangle.
        const double angle = pointerDegrees (strip, frame);
        // The angle must rise strictly from frame to frame. `previous` starts at −1000, so the
        // first frame always passes.
        EXPECT_GT (angle, previous);
        previous = angle;
        // Evenly (the editor maps a value linearly onto the frames), to
        // within the measurement's precision, less than a frame's step of 3 degrees.
        EXPECT_NEAR (angle, -150.0 + 300.0 * f / 98.0, 2.5);
    }
    EXPECT_EQ (frames.size(), 99u);
}

// Names the two cases "Large" and "Effect" by their index.
INSTANTIATE_TEST_SUITE_P (ArtPack,
                          DialStrip,
                          ::testing::Values (StripCase { "KarVellLargeDialFilm@2x.png", 136, 136, 136 },
                                             StripCase { "VeltrinoxFXDialsFilm@2x.png", 146, 156, 110 }),
                          [] (const auto& info) { return info.index == 0 ? std::string ("Large") : std::string ("Effect"); });

} // namespace
