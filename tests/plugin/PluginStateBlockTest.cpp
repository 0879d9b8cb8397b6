/*
 * Tests the block of bytes that carries a plugin's state: an eight-byte header, XML text and a
 * closing zero byte. One helper builds such blocks by hand, so what Write produces is compared
 * with bytes made without it, and Read can be given headers that do not fit their text. The last
 * test takes the uuid and file name a block carries and checks which document path they may lead
 * to under a root folder.
 */
#include "plugin/PluginStateBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using nr::PluginStateBlock;

namespace
{

// Copies the bytes out, so the result stays valid after the block is gone and compares with ==.
std::vector<std::uint8_t> Bytes(const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*>(block.getData());
    return std::vector<std::uint8_t>(data, data + block.getSize());
}

// A negative lengthField means the real text size; any other value, zero included, goes into the
// header as given, so a test can make the header disagree with the text.
std::vector<std::uint8_t> BlockOf(const std::string& text, std::uint32_t magic = PluginStateBlock::kMagic,
                                  std::int64_t lengthField = -1)
{
    std::vector<std::uint8_t> out(8);
    const std::uint32_t length = lengthField < 0 ? std::uint32_t(text.size()) : std::uint32_t(lengthField);
    // Both header numbers go out lowest byte first, whatever the machine's own order: 0x12345678
    // becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i)
    {
        out[std::size_t(i)] = std::uint8_t(magic >> (8 * i));
        out[std::size_t(4 + i)] = std::uint8_t(length >> (8 * i));
    }
    out.insert(out.end(), text.begin(), text.end());
    // The closing zero is not counted in the length field.
    out.push_back(0);
    return out;
}

} // namespace

TEST(PluginStateBlock, WritesMagicLengthOneLineTextAndAZeroByte)
{
    PluginStateBlock state;
    state.name = "Morning Riff";
    state.uuid = juce::Uuid("0123456789abcdef0123456789abcdef");
    state.fileName = "0123456789abcdef0123456789abcdef.nr";
    state.x = 10;
    state.y = 20;
    state.width = 768;
    state.height = 538;
    state.displayMode = 1;

    const std::vector<std::uint8_t> bytes = Bytes(state.Write());
    const std::string text = "<Idea DocVersion=\"1.0\" Name=\"Morning Riff\" Uuid=\"0123456789abcdef0123456789abcdef\" "
                             "FileName=\"0123456789abcdef0123456789abcdef.nr\"><ViewData X=\"10\" Y=\"20\" "
                             "Width=\"768\" Height=\"538\" DisplayMode=\"1\"/></Idea>";
    EXPECT_EQ(bytes, BlockOf(text));
    // BlockOf takes kMagic too, so the comparison above would pass with any magic; these literals
    // pin its first and last byte.
    EXPECT_EQ(bytes[0], 'V');
    EXPECT_EQ(bytes[3], '!');
}

TEST(PluginStateBlock, ReadsWhatItWroteAndRefusesWhatIsNotOurs)
{
    PluginStateBlock written;
    written.name = "Ünïcode idea";
    written.uuid = juce::Uuid("00112233445566778899aabbccddeeff");
    written.fileName = "00112233445566778899aabbccddeeff.nr";
    written.width = 800;
    written.height = 600;
    written.displayMode = 3;
    const juce::MemoryBlock block = written.Write();

    PluginStateBlock read;
    ASSERT_TRUE(read.Read(block.getData(), block.getSize()));
    EXPECT_EQ(read.name, written.name);
    EXPECT_EQ(read.uuid, written.uuid);
    EXPECT_EQ(read.fileName, written.fileName);
    EXPECT_TRUE(read.hasViewData);
    EXPECT_EQ(read.width, 800);
    EXPECT_EQ(read.height, 600);
    EXPECT_EQ(read.displayMode, 3);

    // A text cut short of its length field is read as far as it goes.
    const std::string shortText = "<Idea Uuid=\"00112233445566778899aabbccddeeff\"/>";
    // The header claims 4000 bytes, but without the closing zero only the 47 bytes of text follow
    // it.
    std::vector<std::uint8_t> truncated = BlockOf(shortText, PluginStateBlock::kMagic, 4000);
    truncated.pop_back();
    PluginStateBlock partial;
    ASSERT_TRUE(partial.Read(truncated.data(), truncated.size()));
    EXPECT_EQ(partial.uuid, written.uuid);
    EXPECT_FALSE(partial.hasViewData);

    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> refused = {
        {"empty", {}},
        {"shorter than nine bytes", {0x56, 0x43, 0x32, 0x21, 1, 0, 0, 0}},
        {"wrong magic", BlockOf("<Idea/>", 0x12345678u)},
        {"zero length", BlockOf("<Idea/>", PluginStateBlock::kMagic, 0)},
        {"not XML", BlockOf("this is not xml at all")},
        {"oversized", std::vector<std::uint8_t>(PluginStateBlock::kMaxBlockBytes + 1, 0x56)},
    };
    for (const Case& c : refused)
    {
        // Starts from a filled state, so a refused Read that had already overwritten the name
        // would show.
        PluginStateBlock untouched = read;
        EXPECT_FALSE(untouched.Read(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_EQ(untouched.name, read.name) << c.what;
    }
}

TEST(PluginStateBlock, OnlyTheIdeasOwnDocumentInsideTheIdeasRootIsNamed)
{
    const juce::File root("/tmp/ideas-root");
    PluginStateBlock state;
    state.uuid = juce::Uuid("00112233445566778899aabbccddeeff");

    state.fileName = "00112233445566778899aabbccddeeff.nr";
    // The document sits in a folder named by the uuid, and its file name repeats the uuid.
    EXPECT_EQ(
        state.DocumentIn(root),
        root.getChildFile("00112233445566778899aabbccddeeff").getChildFile("00112233445566778899aabbccddeeff.nr"));

    // An empty File is the refusal. Even the right digits fail without the extension, in upper
    // case or behind a path.
    for (const char* hostile :
         {"../../etc/passwd", "/etc/passwd", "00112233445566778899aabbccddeeff", "ffeeddccbbaa99887766554433221100.nr",
          "00112233445566778899AABBCCDDEEFF.nr", "..\\00112233445566778899aabbccddeeff.nr", ""})
    {
        state.fileName = hostile;
        EXPECT_EQ(state.DocumentIn(root), juce::File()) << hostile;
    }
    // The name matches the uuid's digits here, so the null uuid itself must cause the refusal.
    state.fileName = "00000000000000000000000000000000.nr";
    state.uuid = juce::Uuid::null();
    EXPECT_EQ(state.DocumentIn(root), juce::File());
}
