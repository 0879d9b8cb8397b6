/*
 * Checks the names and wording that a controller derives from an idea's data: export file names,
 * the track part of a bounce name, numbered files, the folder a library record points to, and the
 * questions asked before a deletion. The tests call free functions and compare whole results, so a
 * change of one blank or letter fails them. Each test stands alone, and those that need a folder
 * on disk make their own temporary one.
 */
#include "controller/IdeaFileNames.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace nr::test
{
namespace
{

TEST(IdeaFileNames, ExportNamesKeepTheWholeIdeaNameAndNumberTracksFromOne)
{
    struct Case
    {
        const char* name;
        // Counted from zero, while the name shows one more: 2 gives "Track 3". With -1 the track
        // part is left out and the name is that of the whole idea.
        int track;
        const char* expected;
    };
    const Case cases[] = {
        {"Blue Moon", -1, "Blue Moon.wav"},
        {"Blue Moon", 0, "Blue Moon - Track 1.wav"},
        {"Blue Moon", 2, "Blue Moon - Track 3.wav"},
        {"v1.2 demo", 1, "v1.2 demo - Track 2.wav"}, // a "." in the name is not an extension
        {"v1.2 demo", -1, "v1.2 demo.wav"},
        {"a/b:c?", 0, "abc - Track 1.wav"}, // characters a file name cannot hold are dropped
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExportFileName(c.name, c.track, ".wav"), c.expected);
    }
}

TEST(IdeaFileNames, MergeSelectorNamesTheTracksInTheirOrderOrBounceForAll)
{
    // The digits are the zero-based indices in the order given, neither sorted nor raised by one
    // as in export names.
    EXPECT_EQ(MergeSelector({1, 3, 0}, false), "130");
    // The flag overrides the list: these four tracks would otherwise give "0123".
    EXPECT_EQ(MergeSelector({0, 1, 2, 3}, true), "Bounce");
}

TEST(IdeaFileNames, NumberedFilesPutABlankBeforeTheBracketedNumber)
{
    TempFolder folder;
    const auto first = FirstFreeNumberedFile(folder.Get(), "abcTracks Bounce", ".flac");
    EXPECT_EQ(first.getFileName(), "abcTracks Bounce.flac");
    // The file has to exist before the next call, since a name counts as taken by what the folder
    // holds; without it the same name would come back.
    ASSERT_TRUE(first.create());
    const auto second = FirstFreeNumberedFile(folder.Get(), "abcTracks Bounce", ".flac");
    EXPECT_EQ(second.getFileName(), "abcTracks Bounce (2).flac");
    ASSERT_TRUE(second.create());
    EXPECT_EQ(FirstFreeNumberedFile(folder.Get(), "abcTracks Bounce", ".flac").getFileName(),
              "abcTracks Bounce (3).flac");
}

TEST(IdeaFileNames, OnlyARecordNamedByItsOwnUuidNamesAFolderInsideTheIdeasRoot)
{
    const std::string uuid = "0123456789abcdef0123456789abcdef";
    struct Case
    {
        std::string uuid, filename;
        bool safe;
    };
    // The file name must be the uuid plus ".nr", compared with case. Matching is not enough: the
    // upper-case uuid and the empty one agree with their file names and are still refused.
    const Case cases[] = {
        {uuid, uuid + ".nr", true},
        {uuid, "fedcba9876543210fedcba9876543210.nr", false}, // another idea's document
        {uuid, "../../etc.nr", false},
        {uuid, "..", false},
        {uuid, "", false},
        {uuid, uuid + ".NR", false},
        {"0123456789ABCDEF0123456789ABCDEF", "0123456789ABCDEF0123456789ABCDEF.nr", false},
        {"", ".nr", false},
    };
    TempFolder root;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.filename);
        IdeaInfo info;
        info.uuid = c.uuid;
        info.filename = c.filename;
        EXPECT_EQ(IsSafeIdeaRecord(info), c.safe);
        const auto folder = IdeaFolderOfRecord(info, root.Get());
        // The one accepted case uses the uuid above, so a further accepted case with another uuid
        // needs c.uuid here.
        if (c.safe)
            EXPECT_EQ(folder, root.Get().getChildFile(juce::String(uuid)));
        else
            EXPECT_EQ(folder, juce::File());
    }
}

TEST(IdeaFileNames, DeletionQuestionsWordEachCase)
{
    const auto all = DeleteAllIdeasPrompt(false);
    EXPECT_EQ(all.title, "Delete All Ideas");
    EXPECT_EQ(all.text, "Are you sure you wish to delete all Ideas for this user? This will remove all Ideas from "
                        "this device and the cloud, and cannot be undone.");
    const auto allHere = DeleteAllIdeasPrompt(true);
    EXPECT_EQ(allHere.title, "Delete All Idea From Device");
    EXPECT_EQ(allHere.text, "Are you sure you wish to delete all Idea files on this device for this user?  Ideas "
                            "will remain on the cloud and can be re-downloaded.");

    const auto everywhere = DeleteIdeaPrompt(false, true);
    EXPECT_EQ(everywhere.title, "Remove Idea");
    EXPECT_EQ(everywhere.text, "Are you sure you wish to permanently delete this Idea from the cloud and all devices? "
                               "This operation is not reversible!");
    // With the first argument false the second changes nothing in the text; with it true, the
    // second picks between the two questions below.
    EXPECT_EQ(DeleteIdeaPrompt(false, false).text, everywhere.text);
    EXPECT_EQ(DeleteIdeaPrompt(true, true).text, "Are you sure you wish to delete the idea from this device?");
    EXPECT_EQ(DeleteIdeaPrompt(true, false).text,
              "Updates to this idea have not yet been saved to the cloud. Are you sure you wish to permanently "
              "delete this Idea?\nThis operation is not reversible!");
}

} // namespace
} // namespace nr::test
