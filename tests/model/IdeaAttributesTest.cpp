/*
 * Checks how idea attributes are stored in the binary 'idat' chunk, exported as JSON and linked to
 * files in the ideas cache folder. IdatHead and TagChunk build the expected bytes by hand, so
 * saving and loading are each tested against that layout rather than against one another.
 * FillFields sets the same values that IdatHead writes, and a change to one needs the same change
 * in the other. The fixture starts the shared configuration before a test and clears the cache
 * folder on both sides of it. The JSON tests parse the exported text again and compare keys,
 * values and lists.
 */
#include "ModelTestSupport.h"
#include "foundation/settings/AppConfig.h"
#include "model/Idea.h"
#include "model/IdeaUuid.h"
#include "model/IdeasCache.h"

#include <gtest/gtest.h>

namespace nr
{
namespace
{

using test::AppendDouble;
using test::AppendString;
using test::AppendU16;
using test::AppendU32;
using test::AppendU64;
using test::Chunk;
using test::MemoryStream;
using Attributes = Idea::IdeaAttributes;

// Reads the path from the configuration on every call, so it may be used only between Initialize
// and Finalize.
juce::File CacheFolder()
{
    return juce::File(juce::String(Config().GetIdeasCacheFolder()));
}

// Gives a test an initialized configuration and a cleared cache folder. Tests that call ToJson
// need both, because the export reads the session key and the cached cloud state.
class IdeaAttributesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Initialize has to come first: both the key change and CacheFolder work on the
        // configuration.
        auto* config = &Config();
        config->Initialize();
        // The configuration is shared by the whole process, and a key left from another test would
        // add user fields to the JSON and break the exact key list.
        config->SetApiSessionKey("");
        (void)CacheFolder().deleteRecursively();
    }
    void TearDown() override
    {
        (void)CacheFolder().deleteRecursively();
        // The folder is deleted above while its path can still be read; the key is reset before
        // Finalize so that the test's key is not what gets saved.
        auto* config = &Config();
        config->SetApiSessionKey("");
        config->Finalize(); // saves now, while JUCE still runs
    }
};

/** The 'idat' payload up to and including the two mode bytes, with the given dropped-field values. */
std::vector<std::uint8_t> IdatHead(const std::string& uuidText, std::int32_t tagCount, std::uint8_t timeline,
                                   std::uint8_t snap, std::int32_t dropped)
{
    // The order and width of these appends are the format under test. Moving a line or changing
    // its type shifts what follows, and the byte comparison fails.
    std::vector<std::uint8_t> p;
    AppendString(p, uuidText);
    AppendString(p, "Blue dawn");
    AppendString(p, "ab12.nr");
    AppendString(p, "guitar.png");
    AppendString(p, "two chords");
    AppendU32(p, 0x00336699);             // colour
    AppendU32(p, 5);                      // times saved
    AppendU32(p, 6);                      // times opened
    // The parameter 'dropped' feeds the fields that loading skips. Saving is compared with 0; the
    // load test passes 7, so a field applied by mistake shows up as a nonzero value.
    AppendU32(p, std::uint32_t(dropped)); // tracks used
    AppendString(p, "Mic");
    AppendString(p, "Speakers");
    AppendU64(p, 1000);                   // creation
    AppendU64(p, 2000);                   // modification
    // This count is 16 bits wide, unlike the 32-bit tracks-used field, so it cannot share that
    // append.
    AppendU16(p, std::uint16_t(dropped)); // track count
    AppendDouble(p, 12.5);                // duration
    // With dropped = 7 the stored tempo is 70.0, which the load test expects not to find in
    // GetTempo.
    AppendDouble(p, dropped * 10.0);      // tempo
    AppendU32(p, std::uint32_t(dropped)); // beats per measure
    AppendU32(p, std::uint32_t(dropped)); // beat note
    p.push_back(dropped != 0 ? 1 : 0);    // metronome on
    AppendU32(p, std::uint32_t(dropped)); // metronome style
    // The count precedes the two mode bytes, while the tags themselves follow them. It is a
    // parameter so that a test can announce a number of tags and append the chunks itself.
    AppendU32(p, std::uint32_t(tagCount));
    p.push_back(timeline);
    p.push_back(snap);
    return p;
}

// A tag is a chunk of its own, nested in the 'idat' payload, so a payload with tags is IdatHead
// followed by these chunks.
std::vector<std::uint8_t> TagChunk(const std::string& text)
{
    std::vector<std::uint8_t> p;
    AppendString(p, text);
    return Chunk("itag", p);
}

// Sets the values that IdatHead stores, except for the tags, the mode bytes and the fields behind
// 'dropped'. The tests choose those themselves.
void FillFields(Attributes& a)
{
    a.SetUUID(UuidFromHex("00112233445566778899aabbccddeeff"));
    a.SetName("Blue dawn");
    a.SetFileName("ab12.nr");
    a.SetIconFileName("guitar.png");
    a.SetNotes("two chords");
    a.SetColor(0x00336699);
    a.SetTimesSaved(5);
    a.SetTimesOpened(6);
    a.SetRecordDevice("Mic");
    a.SetPlaybackDevice("Speakers");
    a.SetCreationTime(1000);
    a.SetModificationTime(2000);
    // Only the number 12.5 goes into the chunk, without a unit, which is why a loaded duration
    // comes back in seconds.
    a.SetDuration(Time::Seconds(12.5));
}

TEST_F(IdeaAttributesTest, NewAttributesHaveARandomVersion4UuidAndStartValues)
{
    Attributes a(nullptr), b(nullptr);
    for (auto* attributes : {&a, &b})
    {
        const auto uuid = attributes->GetUUID();
        const auto* bytes = uuid.getRawData();
        // The high four bits of byte 6 hold the UUID version, so 0x40 means version 4, the random
        // kind.
        EXPECT_EQ(bytes[6] & 0xF0, 0x40);
        // The top two bits of byte 8 hold the variant; binary 10, seen here as 0x80, is the
        // standard one.
        EXPECT_EQ(bytes[8] & 0xC0, 0x80);
    }
    // Two objects made one after the other must differ, so the UUID cannot be a fixed start value.
    EXPECT_NE(a.GetUUID(), b.GetUUID());
    EXPECT_EQ(a.GetSnapMode(), 1);
    EXPECT_EQ(a.GetTimelineMode(), 0);
    // A new duration counts in samples, whereas a loaded one is in seconds. Code reading it has to
    // ask for the unit first.
    EXPECT_TRUE(a.GetDuration().IsInSamples());
    EXPECT_EQ(a.GetDuration().int64(), 0);
    EXPECT_EQ(a.GetNumTracksUsed(), 0);
}

TEST_F(IdeaAttributesTest, SavesTheIdatPayloadFieldByFieldWithTagsInTextOrder)
{
    Attributes a(nullptr);
    FillFields(a);
    a.SetTimelineMode(300); // only the low byte is kept: 44
    // One byte is stored, so -1 becomes 0xFF. The load test reads the same byte back as -1, which
    // shows that it is sign-extended.
    a.SetSnapMode(-1);
    // Set in reverse order on purpose: the saved chunks must come out as "a", then "b".
    a.SetTags({"b", "a"});

    // Zero for 'dropped' matches attributes without an owner idea, which have no tracks or engine
    // to take those values from. The UUID text is written in lower case without dashes.
    auto expected = IdatHead("00112233445566778899aabbccddeeff", 2, 44, 0xFF, 0);
    for (const auto* tag : {"a", "b"})
    {
        const auto chunk = TagChunk(tag);
        expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    // Compares the complete chunk, header included, so an extra or missing byte anywhere fails.
    EXPECT_EQ(test::SaveBytes(a), Chunk("idat", expected));

    Attributes empty(nullptr);
    empty.SetUUID(a.GetUUID());
    const auto bytes = test::SaveBytes(empty);
    // No tags: a count of 0 and nothing after the two mode bytes.
    ASSERT_GE(bytes.size(), 6u);
    // The last six bytes are the four of the tag count plus the two mode bytes, so the count
    // starts at size - 6. The assertion above keeps that subtraction from wrapping around.
    EXPECT_EQ(test::ReadU32At(bytes, bytes.size() - 6), 0u);
    EXPECT_EQ(bytes[bytes.size() - 2], 0);
    EXPECT_EQ(bytes[bytes.size() - 1], 1);
}

TEST_F(IdeaAttributesTest, LoadsStoredFieldsDropsDescriptiveOnesAndMergesDuplicateTags)
{
    // The UUID is given with dashes and capitals, a spelling that saving does not produce but
    // loading must accept. Three tags are announced, though just two are distinct.
    auto payload = IdatHead("00112233-4455-6677-8899-AABBCCDDEEFF", 3, 44, 0xFF, 7);
    for (const auto* tag : {"b", "a", "b"})
    {
        const auto chunk = TagChunk(tag);
        payload.insert(payload.end(), chunk.begin(), chunk.end());
    }
    MemoryStream stream(Chunk("idat", payload));

    Attributes a(nullptr);
    // A tag set beforehand must be gone after the load: stored tags replace the present ones
    // instead of joining them.
    a.SetTags({"old"});
    ASSERT_EQ(a.Load(&stream), kResult_Success);
    EXPECT_EQ(UuidToHex(a.GetUUID()), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(a.GetName(), "Blue dawn");
    EXPECT_EQ(a.GetFileName(), "ab12.nr");
    EXPECT_EQ(a.GetIconFileName(), "guitar.png");
    EXPECT_EQ(a.GetNotes(), "two chords");
    EXPECT_EQ(a.GetColor(), 0x00336699);
    EXPECT_EQ(a.GetTimesSaved(), 5);
    EXPECT_EQ(a.GetTimesOpened(), 6);
    EXPECT_EQ(a.GetRecordDevice(), "Mic");
    EXPECT_EQ(a.GetPlaybackDevice(), "Speakers");
    EXPECT_EQ(a.GetCreationTime(), 1000);
    EXPECT_EQ(a.GetModificationTime(), 2000);
    // The chunk holds a bare double; loading is what gives it the unit of seconds.
    EXPECT_TRUE(a.GetDuration().IsInSeconds());
    EXPECT_DOUBLE_EQ(a.GetDuration().float64(), 12.5);
    EXPECT_EQ(a.GetTimelineMode(), 44);
    EXPECT_EQ(a.GetSnapMode(), -1);
    std::set<std::string> tags;
    a.GetTags(tags);
    EXPECT_EQ(tags, (std::set<std::string>{"a", "b"}));
    // The stored track and engine fields were read past, not applied.
    EXPECT_EQ(a.GetNumTracksUsed(), 0);
    EXPECT_EQ(a.GetTempo(), 0.0);
    // The dropped fields and the repeated tag must still be consumed. Stopping short would leave
    // the stream in the middle of the chunk for whoever reads next.
    EXPECT_EQ(stream.position, stream.bytes.size());
}

TEST_F(IdeaAttributesTest, RefusesOtherSchemaVersionsAndStopsAtABrokenTag)
{
    Attributes a(nullptr);
    test::MemoryStream none;
    // The same DDX and its empty stream serve both refusals, so a single byte written before the
    // version check would be noticed.
    VLXPersistDDX ddx(&none, true, false);
    EXPECT_EQ(a.Persist(1, ddx), kResult_Error);
    EXPECT_TRUE(none.bytes.empty());
    Attributes::Tag tag("x");
    EXPECT_EQ(tag.Persist(1, ddx), kResult_Error);
    EXPECT_TRUE(none.bytes.empty());

    // Two tags announced, the second chunk is not a tag: the first stays, the load fails.
    auto payload = IdatHead("00", 2, 0, 1, 0);
    // The payload announces two tags: this one is well formed, and the next carries the chunk name
    // 'xtag' where 'itag' is expected.
    const auto good = TagChunk("keep");
    payload.insert(payload.end(), good.begin(), good.end());
    std::vector<std::uint8_t> bad;
    AppendString(bad, "nope");
    const auto badChunk = Chunk("xtag", bad);
    payload.insert(payload.end(), badChunk.begin(), badChunk.end());
    MemoryStream stream(Chunk("idat", payload));
    // Fields read before the bad chunk are not rolled back, so a caller that sees a failure must
    // not treat the object as unchanged.
    EXPECT_NE(a.Load(&stream), kResult_Success);
    std::set<std::string> tags;
    a.GetTags(tags);
    EXPECT_EQ(tags, (std::set<std::string>{"keep"}));
}

// Digits are taken in pairs until 16 bytes are filled. In "abc" the pair "ab" gives the first
// byte, the lone "c" is dropped and the rest stays zero; in the 34-digit text the last pair "77"
// is ignored.
TEST_F(IdeaAttributesTest, UuidTextParsesHexPairsPassingOverSeparators)
{
    const struct
    {
        const char* text;
        const char* hex;
    } cases[] = {
        {"00112233445566778899aabbccddeeff", "00112233445566778899aabbccddeeff"},
        {"00112233-4455-6677-8899-aabbccddeeff", "00112233445566778899aabbccddeeff"},
        {"{00112233-4455-6677-8899-AABBCCDDEEFF}", "00112233445566778899aabbccddeeff"},
        {"0123456789abcdef0123", "0123456789abcdef012300000000000000000000"},
        {"", "00000000000000000000000000000000"},
        {"abc", "ab000000000000000000000000000000"},
        {"00112233445566778899aabbccddeeff77", "00112233445566778899aabbccddeeff"},
    };
    // A UUID is 32 hex digits. The expected text of the 20-digit case is padded to 40, and the cut
    // brings it down to that length.
    for (const auto& c : cases)
        EXPECT_EQ(UuidToHex(UuidFromHex(c.text)), std::string(c.hex).substr(0, 32)) << c.text;
}

// Both slash kinds separate folders whatever the platform, because an idea's stored path may come
// from another system. Only the last dot of the last part starts the extension: "ab12.tar.nr"
// gives "ab12.tar", and the dot in the folder "x.y" does not count.
TEST_F(IdeaAttributesTest, BaseNameIsTheLastPathPartWithoutItsExtension)
{
    const struct
    {
        const char* fileName;
        const char* baseName;
    } cases[] = {
        {"C:\\Ideas\\ab12\\ab12.nr", "ab12"},
        {"ab12.nr", "ab12"},
        {"ab12", "ab12"},
        {"x.y\\ab12", "ab12"},
        {"/home/u/Norvane Ideas/ab12/ab12.nr", "ab12"},
        {"ab12.tar.nr", "ab12.tar"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IdeaFileBaseName(c.fileName), c.baseName) << c.fileName;
}

// Uses EXPECT because an ASSERT can only stand in a function returning void. A parse failure is
// reported with the text, and the test goes on with whatever value came back.
juce::var ParseJson(const std::string& text)
{
    juce::var json;
    EXPECT_TRUE(juce::JSON::parse(juce::String::fromUTF8(text.c_str()), json).wasOk()) << text;
    return json;
}

// Returns the property names in the order the object keeps them, which is the order of the text. A
// value that is not an object gives an empty list, so the comparison fails without a null access.
std::vector<std::string> Keys(const juce::var& json)
{
    std::vector<std::string> keys;
    if (auto* object = json.getDynamicObject())
        for (const auto& property : object->getProperties())
            keys.push_back(property.name.toString().toStdString());
    return keys;
}

// A missing property and an empty array both give an empty list here. Where the difference
// matters, the test checks isArray or hasProperty itself.
std::vector<std::string> Strings(const juce::var& array)
{
    std::vector<std::string> out;
    if (const auto* items = array.getArray())
        for (const auto& item : *items)
            out.push_back(item.toString().toStdString());
    return out;
}

// The key order is part of the contract, so keys are compared as a sequence. These attributes have
// no owner idea and no session key is set, hence neither "Files" nor the user keys appear.
TEST_F(IdeaAttributesTest, JsonHasTheKeysInOrderWithTheirValues)
{
    Attributes a(nullptr);
    FillFields(a);
    // The backslashes must be escaped in the text and come back unchanged after parsing.
    a.SetFileName("C:\\Ideas\\ab12\\ab12.nr");
    // Too large for 32 bits, so a time narrowed to int on its way into the JSON would fail below.
    a.SetModificationTime(1700000000123LL);
    a.SetTags({"rock", "demo"});
    std::string text;
    ASSERT_EQ(a.ToJson(text, true), kResult_Success);
    EXPECT_NE(text.find('\n'), std::string::npos); // not all on one line

    const auto json = ParseJson(text);
    EXPECT_EQ(Keys(json), (std::vector<std::string>{"UUID",           "Revision",       "ModificationTimeMs",
                                                    "CreationTimeMs", "Name",           "FileName",
                                                    "Notes",          "Color",          "NumTracks",
                                                    "NumTracksUsed",  "Duration",       "Tempo",
                                                    "TimeSigTop",     "TimeSigBottom",  "Metronome",
                                                    "IconFileName",   "TimesSaved",     "TimesOpened",
                                                    "RecordDevice",   "PlaybackDevice", "Tags"}));
    EXPECT_EQ(json["UUID"].toString(), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(static_cast<int>(json["Revision"]), 0);
    EXPECT_EQ(static_cast<juce::int64>(json["ModificationTimeMs"]), 1700000000123LL);
    EXPECT_EQ(static_cast<juce::int64>(json["CreationTimeMs"]), 1000);
    EXPECT_EQ(json["Name"].toString(), "Blue dawn");
    EXPECT_EQ(json["FileName"].toString(), "C:\\Ideas\\ab12\\ab12.nr");
    EXPECT_EQ(static_cast<int>(json["Color"]), 0x00336699);
    EXPECT_EQ(static_cast<int>(json["NumTracks"]), 0);
    EXPECT_DOUBLE_EQ(static_cast<double>(json["Duration"]), 12.5);
    // Checks the type as well as presence: a number 0 or 1 would not pass.
    EXPECT_TRUE(json["Metronome"].isBool());
    EXPECT_EQ(json["IconFileName"].toString(), "guitar.png");
    EXPECT_EQ(static_cast<int>(json["TimesSaved"]), 5);
    EXPECT_EQ(static_cast<int>(json["TimesOpened"]), 6);
    EXPECT_EQ(json["RecordDevice"].toString(), "Mic");
    EXPECT_EQ(json["PlaybackDevice"].toString(), "Speakers");
    // Set as "rock", "demo" and exported in text order, as in the binary chunk.
    EXPECT_EQ(Strings(json["Tags"]), (std::vector<std::string>{"demo", "rock"}));

    Attributes untagged(nullptr);
    ASSERT_EQ(untagged.ToJson(text, false), kResult_Success);
    const auto plain = ParseJson(text);
    // Without tags the key is still written, with an empty array, so a reader need not handle its
    // absence.
    ASSERT_TRUE(plain["Tags"].isArray());
    EXPECT_EQ(plain["Tags"].getArray()->size(), 0);
}

TEST_F(IdeaAttributesTest, JsonCarriesTheUserOnlyWithASessionKey)
{
    auto* config = &Config();
    config->SetUsername("");
    config->SetUserId("");
    Attributes a(nullptr);
    std::string text;
    ASSERT_EQ(a.ToJson(text, false), kResult_Success);
    // The keys are left out entirely, not written with blank values.
    EXPECT_FALSE(ParseJson(text).hasProperty("UserName"));
    EXPECT_FALSE(ParseJson(text).hasProperty("UserId"));

    config->SetApiSessionKey("session");
    ASSERT_EQ(a.ToJson(text, false), kResult_Success);
    auto keys = Keys(ParseJson(text));
    // Guards the iterator arithmetic below, which would step before the beginning of a shorter
    // list.
    ASSERT_GE(keys.size(), 3u);
    // Looking at the last three keys also pins the position: the user goes just before "Tags".
    EXPECT_EQ((std::vector<std::string>(keys.end() - 3, keys.end())),
              (std::vector<std::string>{"UserName", "UserId", "Tags"}));

    config->SetUsername("ann");
    config->SetUserId("u-7");
    ASSERT_EQ(a.ToJson(text, false), kResult_Success);
    // The names are read from the configuration at export time, so the same attributes object
    // shows the new user without being touched.
    EXPECT_EQ(ParseJson(text)["UserName"].toString(), "ann");
    EXPECT_EQ(ParseJson(text)["UserId"].toString(), "u-7");
}

// The idea's base name leads to the state file: "ab12.nr" gives "ab12_cloud.json" in the cache
// folder. A missing, unparsable or non-object file, or one without the key, yields revision 0, and
// the export itself still succeeds.
TEST_F(IdeaAttributesTest, JsonRevisionComesFromTheCloudStateFile)
{
    Attributes a(nullptr);
    a.SetFileName("ab12.nr");
    const auto cloud = CacheFolder().getChildFile("ab12_cloud.json");
    const struct
    {
        const char* content; // null: no file
        const char* revision;
    } cases[] = {
        {nullptr, "0"},
        {"{\"Revision\": 7}", "7"},
        {"{\"Revision\": \"r9\"}", "r9"}, // kept as found
        {"{\"Other\": 1}", "0"},
        {"[7]", "0"},
        {"not json", "0"},
    };
    // The file is deleted at the start of each round, so no case can read the content of the one
    // before.
    for (const auto& c : cases)
    {
        (void)cloud.deleteFile();
        if (c.content != nullptr)
        {
            ASSERT_TRUE(cloud.replaceWithText(c.content));
        }
        std::string text;
        ASSERT_EQ(a.ToJson(text, false), kResult_Success);
        // Compared as text because the revision keeps its stored type: the number 7 and the string
        // "r9" both pass through toString.
        EXPECT_EQ(ParseJson(text)["Revision"].toString(), c.revision) << (c.content ? c.content : "no file");
    }
}

TEST_F(IdeaAttributesTest, JsonFilesListThePreviewOnlyWithFilesAndADurationAndEndWithTheFileName)
{
    // The attributes must belong to an idea here, since the file list is left out for attributes
    // made with a null owner.
    Idea idea(nullptr);
    auto& a = idea.GetAttributes();
    a.SetFileName("C:\\Ideas\\ab12\\ab12.nr");
    std::string text;

    // The preview needs both the flag and a duration above zero. Its name is the base name plus
    // ".flac", while the idea file keeps its full path and comes last.
    a.SetDuration(Time::Seconds(3.0));
    ASSERT_EQ(a.ToJson(text, true), kResult_Success);
    EXPECT_EQ(Strings(ParseJson(text)["Files"]), (std::vector<std::string>{"ab12.flac", "C:\\Ideas\\ab12\\ab12.nr"}));
    ASSERT_EQ(a.ToJson(text, false), kResult_Success);
    EXPECT_EQ(Strings(ParseJson(text)["Files"]), (std::vector<std::string>{"C:\\Ideas\\ab12\\ab12.nr"}));

    // The flag is still true, so the zero duration alone removes the preview.
    a.SetDuration(Time::Seconds(0.0));
    ASSERT_EQ(a.ToJson(text, true), kResult_Success);
    EXPECT_EQ(Strings(ParseJson(text)["Files"]), (std::vector<std::string>{"C:\\Ideas\\ab12\\ab12.nr"}));

    // Without an owner idea there is no "Files" at all.
    Attributes alone(nullptr);
    ASSERT_EQ(alone.ToJson(text, true), kResult_Success);
    EXPECT_FALSE(ParseJson(text).hasProperty("Files"));
}

// Follows one cache file from writing to reading. The reader takes an idea path, derives the base
// name from it and opens "ab12_cloud.json" when its second argument is true, or "ab12.json" when
// it is false.
TEST_F(IdeaAttributesTest, CacheFileIsWrittenWholeWithAZeroByteAndReadBack)
{
    const auto file = CacheFolder().getChildFile("ab12_cloud.json");
    ASSERT_EQ(WriteIdeasCacheJsonFile("ab12_cloud.json", ""), kResult_Success);
    EXPECT_FALSE(file.exists());

    const std::string json = "{\"Revision\": 3, \"Modified\": true}";
    ASSERT_EQ(WriteIdeasCacheJsonFile("ab12_cloud.json", json), kResult_Success);
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    // The file ends with a zero byte after the text, so its size is one more than the string's.
    // The reader has to cope with that byte, as the call below shows.
    EXPECT_EQ(bytes.getSize(), json.size() + 1);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes.getData()), json.size()), json);
    EXPECT_EQ(static_cast<const char*>(bytes.getData())[json.size()], '\0');

    // Both start values differ from the stored 3 and true, so the reader must really set them.
    int revision = -1;
    bool modified = false;
    EXPECT_EQ(ReadCloudIdeaRevision("C:\\Ideas\\ab12\\ab12.nr", true, revision, &modified), kResult_Success);
    EXPECT_EQ(revision, 3);
    EXPECT_TRUE(modified);

    // A shorter text replaces the file completely.
    ASSERT_EQ(WriteIdeasCacheJsonFile("ab12_cloud.json", "{}"), kResult_Success);
    // Two characters and the zero byte make 3. Leftovers of the longer text would give a larger
    // size.
    EXPECT_EQ(file.getSize(), 3);
    EXPECT_EQ(ReadCloudIdeaRevision("ab12.nr", true, revision, &modified), kResult_Success);
    // The keys are now absent, and the outputs are reset to 0 and false rather than keeping the
    // earlier 3 and true.
    EXPECT_EQ(revision, 0);
    EXPECT_FALSE(modified);

    // The flag for local changes is optional, and a null pointer is accepted. A missing file has
    // its own result, distinct from one that does not parse.
    EXPECT_EQ(ReadCloudIdeaRevision("ab12.nr", false, revision, nullptr), kResult_NotFound);
    ASSERT_TRUE(CacheFolder().getChildFile("ab12.json").replaceWithText("garbage"));
    EXPECT_EQ(ReadCloudIdeaRevision("ab12.nr", false, revision, &modified), kResult_NotReadable);
    EXPECT_EQ(revision, 0);
}

// Names must be plain file names. Either kind of slash and ".." are refused with kResult_Param, so
// a write cannot leave the cache folder; a failure of the write itself is reported as
// kResult_NotWriteable.
TEST_F(IdeaAttributesTest, CacheWriteRefusesPathsAndReportsAFailedWrite)
{
    for (const auto* name : {"../escape.json", "a/b.json", "a\\b.json", "..", ""})
    {
        EXPECT_EQ(WriteIdeasCacheJsonFile(name, "{}"), kResult_Param) << name;
    }
    EXPECT_FALSE(CacheFolder().getParentDirectory().getChildFile("escape.json").exists());

    // The target is a folder holding a file: the temporary file cannot replace it.
    const auto blocked = CacheFolder().getChildFile("blocked.json");
    // Creating the inner file also creates its parent folder "blocked.json", and having content
    // keeps that folder from being simply replaced.
    ASSERT_TRUE(blocked.getChildFile("inside").create());
    EXPECT_EQ(WriteIdeasCacheJsonFile("blocked.json", "{}"), kResult_NotWriteable);
    EXPECT_TRUE(blocked.getChildFile("inside").existsAsFile());
    // Counts plain files directly in the cache folder. "blocked.json" is a folder and is not
    // counted, so a result of 0 means the temporary file was removed after the failure.
    EXPECT_EQ(CacheFolder().findChildFiles(juce::File::findFiles, false).size(), 0); // no temporary left
}

} // namespace
} // namespace nr
