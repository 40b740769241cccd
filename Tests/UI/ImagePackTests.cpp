/*
 * Checks the image pack loader and its decoded-image cache. Each test builds a pack with
 * TestPackBuilder, gives loadImagePack a read callback from RecordedPack together with the pack's
 * size, then queries getImage and readPackEntry. Besides the results, the tests check how many
 * reads the callback saw and whether any read fell outside the bytes. The loaded table is shared
 * state reached through free functions, so the fixture clears it after every test. Covered:
 * index-to-entry mapping, caching, duplicate and near-miss names, bounds checks on header, table
 * and entries, retrying undecodable blobs, reloading, and empty packs.
 */
#include "UI/Support/GuiTestSupport.h"
#include "UI/Support/TestPackBuilder.h"
#include "UI/ImagePack.h"

#include <limits>

using namespace KarvellMk2;
using namespace KarvellMk2Test;

namespace
{

// A distinct colour and size per image index, so a wrong mapping shows.
juce::Colour colourFor (int index) { return juce::Colour ((juce::uint8) (10 + 7 * index), (juce::uint8) (200 - 5 * index), 90, (juce::uint8) 255); }
// Width 4 + index identifies the decoded entry by size alone (index 0 gives 4x3, index 5 gives
// 9x3); every image is at least 4x3, so pixel (1, 1) always exists.
juce::Image imageFor (int index) { return solidImage (4 + index, 3, colourFor (index)); }

class ImagePackTest : public GuiTest
{
protected:
    // Without this, a table loaded by one test would still answer getImage in the next.
    void TearDown() override { clearImageTable(); }

    // Every image the window asks for but the scroll bar (as in the delivered
    // pack), plus entries nothing requests.
    static TestPackBuilder deliveredLike()
    {
        // Gives every index except the scroll bar its own entry, so the scroll bar stays the one
        // requested name with no entry in the pack.
        TestPackBuilder builder;
        for (int i = 0; i < numImageIndices; ++i)
            if (i != FXScrollBarImage)
                builder.add (imageEntryName (i), pngBytes (imageFor (i)));
        // A near-miss of a real name that no index requests; SaveOnImage must still resolve to its
        // exact entry.
        builder.add ("SaveOn@2x_old.png", pngBytes (solidImage (2, 2, juce::Colours::red)));
        // A non-image entry with arbitrary bytes; it is never requested, so it must not disturb
        // the load.
        builder.add (".DS_Store", { 0, 0, 0, 1, 'B', 'u', 'd', '1' });
        return builder;
    }

    // Holds the bytes the callback serves, counts the reads, and sets readOutside if any read
    // reaches past bytes.size().
    RecordedPack pack;
};

TEST_F (ImagePackTest, EveryRegisteredIndexDecodesItsOwnEntryOnceAndIsSharedAfterwards)
{
    pack.bytes = deliveredLike().build();
    ASSERT_TRUE (loadImagePack (pack.callback(), pack.bytes.size()));
    // Loading reads only the header and table, and both lie inside the pack here.
    EXPECT_FALSE (pack.readOutside);

    for (int i = 0; i < numImageIndices; ++i)
    {
        if (i == FXScrollBarImage)
            continue;
        SCOPED_TRACE (imageEntryName (i));
        const juce::Image image = getImage (i);
        ASSERT_TRUE (image.isValid());
        // A wrong index-to-entry mapping would show up as a different width, since each index has
        // its own.
        EXPECT_EQ (image.getWidth(), 4 + i);
        EXPECT_EQ (image.getPixelAt (1, 1), colourFor (i));
    }

    // Every image has already been decoded once by the loop, so one more request must be served
    // from the cache.
    const int readsAfterFirstUse = pack.reads;
    const juce::Image again = getImage (BodyImage);
    EXPECT_EQ (pack.reads, readsAfterFirstUse) << "a cached image is not read again";
    // Equal pixel-data pointers show both calls hold the same decoded image, not two decodes of
    // one entry.
    EXPECT_EQ (again.getPixelData(), getImage (BodyImage).getPixelData()) << "callers share one decoded image";
}

TEST_F (ImagePackTest, MissingEntryYieldsNullAndDropsItsRegistration)
{
    pack.bytes = deliveredLike().build();
    ASSERT_TRUE (loadImagePack (pack.callback(), pack.bytes.size()));

    const int readsBefore = pack.reads;
    // The name is not found in the loaded table, so the lookup fails before any read of image
    // data.
    EXPECT_TRUE (getImage (FXScrollBarImage).isNull());
    EXPECT_EQ (pack.reads, readsBefore) << "a name not in the pack is not read";

    // Repeat requests and indices out of range (numImageIndices, -1, 1000) must all give null
    // without reading.
    for (int index : { (int) FXScrollBarImage, (int) FXScrollBarImage, (int) numImageIndices, -1, 1000 })
        EXPECT_TRUE (getImage (index).isNull()) << index;
    EXPECT_EQ (pack.reads, readsBefore);

    // Its neighbours are unaffected.
    EXPECT_TRUE (getImage (FXRedLineImage).isValid());
    EXPECT_TRUE (getImage (NotAssignedImage).isValid());
}

TEST_F (ImagePackTest, LaterEntryOfTheSameNameWins)
{
    const auto earlier = pngBytes (solidImage (80, 28, juce::Colours::red));
    const auto later = pngBytes (solidImage (80, 28, juce::Colours::blue));
    // SaveOn appears twice, first red then blue; SaveOff has only the red copy, so the later
    // duplicate must win without affecting other names.
    pack.bytes = TestPackBuilder().add ("SaveOn@2x.png", earlier).add ("SaveOff@2x.png", earlier).add ("SaveOn@2x.png", later).build();
    ASSERT_TRUE (loadImagePack (pack.callback(), pack.bytes.size()));

    std::vector<uint8_t> read;
    ASSERT_TRUE (readPackEntry ("SaveOn@2x.png", read));
    EXPECT_EQ (read, later);
    EXPECT_EQ (getImage (SaveOnImage).getPixelAt (5, 5), juce::Colour (juce::Colours::blue));
    EXPECT_EQ (getImage (SaveOffImage).getPixelAt (5, 5), juce::Colour (juce::Colours::red));

    // Only the case differs, so a case-insensitive lookup would wrongly find the entry.
    EXPECT_FALSE (readPackEntry ("saveon@2x.png", read)) << "names compare exactly";
}

TEST_F (ImagePackTest, EntriesPointingOutsideThePackCountAsMissingAndAreNeverRead)
{
    const auto png = pngBytes (solidImage (8, 8, juce::Colours::green));
    TestPackBuilder builder;
    builder.add (imageEntryName (BodyImage), png)          // 0: data ends one byte past the pack
        .add (imageEntryName (GlobalTabImage), png)        // 1: data range wraps around 32 bits
        .add (imageEntryName (AboutTabImage), png)         // 2: name lies past the pack
        .add (imageEntryName (CloseOffImage), png)         // 3: good, then replaced by 4
        .add (imageEntryName (CloseOffImage), png)         // 4: same name, data outside
        .add (imageEntryName (CloseOnImage), png);         // 5: good
    pack.bytes = builder.build();
    const auto size = (uint32_t) pack.bytes.size();

    // Field 2 is the data offset and field 3 the data size; setting size to pack size - offset + 1
    // makes the data end exactly one byte past the pack.
    TestPackBuilder::put32 (pack.bytes, TestPackBuilder::fieldAt (pack.bytes, 0, 3), size - TestPackBuilder::get32 (pack.bytes, TestPackBuilder::fieldAt (pack.bytes, 0, 2)) + 1);
    // Starts inside the pack; offset + size is 8 in 32-bit arithmetic.
    TestPackBuilder::put32 (pack.bytes, TestPackBuilder::fieldAt (pack.bytes, 1, 2), 16);
    // With offset 16, 16 + 0xFFFFFFF8 is 0x1_00000008, which is 8 in 32 bits, so a check that adds
    // before comparing would accept it.
    TestPackBuilder::put32 (pack.bytes, TestPackBuilder::fieldAt (pack.bytes, 1, 3), 0xFFFFFFF8u);
    // Field 0 is the name offset; moving it to four bytes before the end makes this entry's name
    // count as outside the pack.
    TestPackBuilder::put32 (pack.bytes, TestPackBuilder::fieldAt (pack.bytes, 2, 0), size - 4);
    // Entry 4 gets offset = pack size and size 1, so its single byte is just outside; as the later
    // CloseOff entry it replaces the good entry 3.
    TestPackBuilder::put32 (pack.bytes, TestPackBuilder::fieldAt (pack.bytes, 4, 2), size);
    TestPackBuilder::put32 (pack.bytes, TestPackBuilder::fieldAt (pack.bytes, 4, 3), 1);

    ASSERT_TRUE (loadImagePack (pack.callback(), pack.bytes.size()));

    std::vector<uint8_t> read;
    for (int index : { (int) BodyImage, (int) GlobalTabImage, (int) AboutTabImage, (int) CloseOffImage })
    {
        SCOPED_TRACE (imageEntryName (index));
        EXPECT_FALSE (readPackEntry (imageEntryName (index), read));
        EXPECT_TRUE (getImage (index).isNull());
    }
    // Bad neighbours do not stop the last, well-formed entry from decoding.
    EXPECT_TRUE (getImage (CloseOnImage).isValid());
    EXPECT_FALSE (pack.readOutside) << "the reader never asks for bytes outside the pack";
}

TEST_F (ImagePackTest, HeaderOrTableOutsideThePackFailsTheLoad)
{
    const auto good = TestPackBuilder().add (imageEntryName (BodyImage), pngBytes (solidImage (4, 4, juce::Colours::white))).build();
    // Byte offsets of header fields: the entry count is at 4 and the table offset at 0, so the
    // header is at least 8 bytes.
    const size_t countField = 4;
    const size_t tableField = 0;

    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;

    // Four bytes cannot hold a header whose count field lies at offset 4.
    cases.push_back ({ "pack shorter than its header", { 8, 0, 0, 0 } });
    cases.push_back ({ "table cut short by one byte", std::vector<uint8_t> (good.begin(), good.end() - 1) });
    {
        auto b = good;
        // The table now claims two entries but holds bytes for only one, so it runs past the pack.
        TestPackBuilder::put32 (b, countField, 2);
        cases.push_back ({ "entry count one too many", b });
    }
    {
        auto b = good;
        // 0xFFFFFFFF entries times the entry size does not fit in 32 bits; the load must reject it
        // rather than wrap.
        TestPackBuilder::put32 (b, countField, 0xFFFFFFFFu);
        cases.push_back ({ "entry count whose table size needs more than 32 bits", b });
    }
    {
        auto b = good;
        // Adding the table's size to this offset wraps past 32 bits.
        TestPackBuilder::put32 (b, tableField, 0xFFFFFFF8u);
        cases.push_back ({ "table offset near the 32-bit limit", b });
    }

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A good pack first, so a failed load is seen to drop it.
        RecordedPack previous { good };
        // Loads a good pack first, so a failed load can be seen to drop it instead of keeping the
        // old table.
        ASSERT_TRUE (loadImagePack (previous.callback(), previous.bytes.size()));
        ASSERT_TRUE (getImage (BodyImage).isValid());

        pack = RecordedPack { c.bytes };
        EXPECT_FALSE (loadImagePack (pack.callback(), pack.bytes.size()));
        EXPECT_FALSE (pack.readOutside);
        // A failed load leaves no table: the image from the previous good pack is gone too.
        EXPECT_TRUE (getImage (BodyImage).isNull());
        std::vector<uint8_t> read;
        EXPECT_FALSE (readPackEntry (imageEntryName (BodyImage), read));
    }
}

TEST_F (ImagePackTest, UndecodableBlobStaysNullAndIsTriedAgain)
{
    const auto png = pngBytes (solidImage (6, 6, juce::Colours::orange));
    // The blob's bytes start out as zeros and become the PNG later, as if a
    // first read had failed: the second request must decode it.
    pack.bytes = TestPackBuilder().add (imageEntryName (FXReadoutImage), std::vector<uint8_t> (png.size(), 0)).build();
    ASSERT_TRUE (loadImagePack (pack.callback(), pack.bytes.size()));

    int readsBefore = pack.reads;
    EXPECT_TRUE (getImage (FXReadoutImage).isNull());
    // The entry exists, so the blob is read even though decoding then fails.
    EXPECT_GT (pack.reads, readsBefore);

    readsBefore = pack.reads;
    EXPECT_TRUE (getImage (FXReadoutImage).isNull());
    // The failed decode is not cached as null; the entry is read again on every request.
    EXPECT_GT (pack.reads, readsBefore) << "an undecodable blob keeps its registration and is read again";

    // Field 2 of entry 0 is its data offset, where the real PNG is copied over the zeros.
    const auto dataOffset = TestPackBuilder::get32 (pack.bytes, TestPackBuilder::fieldAt (pack.bytes, 0, 2));
    std::copy (png.begin(), png.end(), pack.bytes.begin() + dataOffset);
    const juce::Image decoded = getImage (FXReadoutImage);
    ASSERT_TRUE (decoded.isValid());
    EXPECT_EQ (decoded.getPixelAt (3, 3), juce::Colour (juce::Colours::orange));
}

TEST_F (ImagePackTest, ReloadReplacesTheTableAndClearingEmptiesIt)
{
    pack.bytes = TestPackBuilder().add (imageEntryName (BodyImage), pngBytes (solidImage (4, 4, juce::Colours::red))).build();
    ASSERT_TRUE (loadImagePack (pack.callback(), pack.bytes.size()));
    ASSERT_EQ (getImage (BodyImage).getPixelAt (0, 0), juce::Colour (juce::Colours::red));

    RecordedPack second { TestPackBuilder().add (imageEntryName (BodyImage), pngBytes (solidImage (4, 4, juce::Colours::blue))).build() };
    ASSERT_TRUE (loadImagePack (second.callback(), second.bytes.size()));
    // A cached red image from the first pack would fail this; loading must drop the cache along
    // with the table.
    EXPECT_EQ (getImage (BodyImage).getPixelAt (0, 0), juce::Colour (juce::Colours::blue)) << "no image cached from the old pack";

    clearImageTable();
    const int readsBefore = second.reads;
    EXPECT_TRUE (getImage (BodyImage).isNull());
    std::vector<uint8_t> read;
    EXPECT_FALSE (readPackEntry (imageEntryName (BodyImage), read));
    // After clearing, neither lookup reaches the callback of the last pack.
    EXPECT_EQ (second.reads, readsBefore);
}

TEST_F (ImagePackTest, EmptyEntriesAndAnEmptyTableAreUsable)
{
    pack.bytes = TestPackBuilder().add ("", {}).add (imageEntryName (InvertImage), {}).build();
    ASSERT_TRUE (loadImagePack (pack.callback(), pack.bytes.size()));
    // Prefilled so the test can see readPackEntry replaces the vector's contents rather than
    // appending.
    std::vector<uint8_t> read { 1, 2, 3 };
    EXPECT_TRUE (readPackEntry (imageEntryName (InvertImage), read));
    EXPECT_TRUE (read.empty());
    // An entry with zero bytes is found but has nothing to decode.
    EXPECT_TRUE (getImage (InvertImage).isNull());

    pack.bytes = TestPackBuilder().build();
    // A pack with no entries still loads; every lookup then simply misses.
    EXPECT_TRUE (loadImagePack (pack.callback(), pack.bytes.size()));
    EXPECT_TRUE (getImage (BodyImage).isNull());
    EXPECT_FALSE (pack.readOutside);
}

} // namespace
