// The clip files the running exports read: a file no saved document names waits for the last export holding it,
// and one the open idea plays again, one put in its place meanwhile or one outside the saved document's folder
// is never deleted.
#include "controller/ClipFileHolds.h"
#include "ControllerTestSupport.h"
#include "engine/clips/PeakFile.h"

namespace nr::test
{
namespace
{

/** Files in a temporary folder, each with a peak file beside it. */
struct ClipFiles
{
    ClipFiles()
    {
        for (const char* name : {"a.wav", "b.wav", "c.wav"})
        {
            EXPECT_TRUE((folder / name).replaceWithText("audio"));
            EXPECT_TRUE(GetPeakFile(folder / name).replaceWithText("peaks"));
        }
    }
    std::string Path(const char* name) { return (folder / name).getFullPathName().toStdString(); }
    bool Exists(const char* name) { return (folder / name).existsAsFile(); }
    bool PeaksExist(const char* name) { return GetPeakFile(folder / name).existsAsFile(); }

    TempFolder folder;
    std::set<std::string> played;
    ClipFileHolds holds{[this] { return played; }};
};

TEST(ClipFileHolds, AFileToDeleteWaitsForTheLastExportHoldingItThenGoesWithItsPeaks)
{
    ClipFiles f;
    f.holds.Hold({f.Path("a.wav")}); // two exports read a.wav
    f.holds.Hold({f.Path("a.wav"), f.Path("c.wav")});
    f.holds.Delete({f.Path("a.wav"), f.Path("b.wav")}, f.folder.Get());
    EXPECT_FALSE(f.Exists("b.wav")) << "held by nobody: deleted at once";
    EXPECT_FALSE(f.PeaksExist("b.wav"));
    EXPECT_TRUE(f.Exists("a.wav"));

    f.holds.LetGo({f.Path("a.wav")});
    EXPECT_TRUE(f.Exists("a.wav")) << "the second export still reads it";
    f.holds.LetGo({f.Path("a.wav"), f.Path("c.wav")});
    EXPECT_FALSE(f.Exists("a.wav"));
    EXPECT_FALSE(f.PeaksExist("a.wav"));
    EXPECT_TRUE(f.Exists("c.wav")) << "held, never to be deleted";

    // At the end every export is over: what waits goes, however many still counted as holding it.
    f.holds.Hold({f.Path("c.wav")});
    f.holds.Delete({f.Path("c.wav")}, f.folder.Get());
    EXPECT_TRUE(f.Exists("c.wav"));
    f.holds.LetGoOfAll();
    EXPECT_FALSE(f.Exists("c.wav"));
}

TEST(ClipFileHolds, AFileTheOpenIdeaPlaysAgainStaysAndIsForgotten)
{
    ClipFiles f;
    f.played = {f.Path("a.wav")}; // opened anew from an older document that names it
    f.holds.Hold({f.Path("a.wav")});
    f.holds.Delete({f.Path("a.wav")}, f.folder.Get());
    f.holds.LetGo({f.Path("a.wav")});
    EXPECT_TRUE(f.Exists("a.wav"));
    EXPECT_TRUE(f.PeaksExist("a.wav"));

    f.played.clear(); // no longer played: still not deleted, the save that named it deleted is past
    f.holds.LetGoOfAll();
    EXPECT_TRUE(f.Exists("a.wav"));
}

TEST(ClipFileHolds, OnlyTheFileGivenUpGoesAndOnlyFromTheSavedDocumentsAudioFolder)
{
    ClipFiles f;
    TempFolder original; // another idea's folder: a copy's first save names none of its files
    ASSERT_TRUE((original / "a.wav").replaceWithText("the original's take"));
    f.holds.Delete({(original / "a.wav").getFullPathName().toStdString()}, f.folder.Get());
    EXPECT_TRUE((original / "a.wav").existsAsFile());

    // Given up while an export reads it, then replaced by another file of that name before the export ends.
    f.holds.Hold({f.Path("b.wav")});
    f.holds.Delete({f.Path("b.wav")}, f.folder.Get());
    ASSERT_TRUE((f.folder / "b.wav").deleteFile());
    ASSERT_TRUE((f.folder / "b.wav").replaceWithText("a new take under the freed name"));
    f.holds.LetGo({f.Path("b.wav")});
    EXPECT_TRUE(f.Exists("b.wav"));
    EXPECT_TRUE(f.PeaksExist("b.wav"));
}

} // namespace
} // namespace nr::test
