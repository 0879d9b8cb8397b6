// The one deletion of an idea's audio files: only inside the idea's own audio folder, only the file that was
// seen, and never another file's peaks.
#include "TestSupport.h"

#include "engine/clips/ClipFile.h"
#include "engine/clips/PeakFile.h"

#include <gtest/gtest.h>

namespace nr
{
namespace
{

// Creates missing parent folders first, so a case can name a path several levels down. Plain text
// will do for audio, since these tests never decode a file.
bool Write(const juce::File& file, const char* text = "audio")
{
    return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithText(text);
}

TEST(ClipFile, DeletesAFileWithItsPeaksOnlyDirectlyInsideTheAudioFolder)
{
    test::TempFolder root;
    const juce::File audio = (root / "Idea").getChildFile("Audio");
    const juce::File other = (root / "Other").getChildFile("Audio");
    struct Case
    {
        const char* what;
        juce::File file;
        juce::File folder;
        bool deleted;
    };
    // Only the direct parent counts: a file one level above or below the given folder is refused,
    // and so is a delete with an empty folder.
    const Case cases[] = {
        {"in the folder", audio.getChildFile("take.flac"), audio, true},
        {"another idea's folder", other.getChildFile("take.flac"), audio, false},
        {"the idea's folder above", audio.getParentDirectory().getChildFile("take.flac"), audio, false},
        {"a folder inside", audio.getChildFile("sub").getChildFile("take.flac"), audio, false},
        {"no folder given", audio.getChildFile("take.flac"), juce::File(), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Written anew for each case, since the first one deletes the same take.flac that the last
        // one needs.
        ASSERT_TRUE(Write(c.file));
        ASSERT_TRUE(Write(GetPeakFile(c.file), "peaks"));
        EXPECT_EQ(ClipFile::Delete(c.file, c.folder), c.deleted);
        EXPECT_EQ(c.file.existsAsFile(), !c.deleted);
        EXPECT_EQ(GetPeakFile(c.file).existsAsFile(), !c.deleted);
    }
    // A folder is never deleted, nor is anything a relative name would reach.
    ASSERT_TRUE(audio.getChildFile("folder.flac").createDirectory().wasOk());
    EXPECT_FALSE(ClipFile::Delete(audio.getChildFile("folder.flac"), audio));
    EXPECT_TRUE(audio.getChildFile("folder.flac").isDirectory());
    // True means that the file is not there afterwards, so an absent file counts as deleted.
    EXPECT_TRUE(ClipFile::Delete(audio.getChildFile("never there.flac"), audio)) << "gone already";
}

TEST(ClipFile, OlderPeaksStayWhileAnotherFileSharesTheirBaseName)
{
    test::TempFolder root;
    const juce::File audio = root.Get();
    // A name such as x.flac.nrpeaks belongs to one file, while x.nrpeaks carries only the base
    // name and so fits both x.flac and x.wav.
    for (const char* name : {"x.flac", "x.flac.nrpeaks", "x.wav", "x.wav.nrpeaks", "x.nrpeaks"})
        ASSERT_TRUE(Write(audio.getChildFile(name)));
    ASSERT_TRUE(ClipFile::Delete(audio.getChildFile("x.flac"), audio));
    EXPECT_FALSE(audio.getChildFile("x.flac.nrpeaks").exists());
    EXPECT_TRUE(audio.getChildFile("x.wav.nrpeaks").existsAsFile()) << "x.wav's own peaks";
    EXPECT_TRUE(audio.getChildFile("x.nrpeaks").existsAsFile()) << "x.wav may still read them";
    ASSERT_TRUE(ClipFile::Delete(audio.getChildFile("x.wav"), audio));
    EXPECT_FALSE(audio.getChildFile("x.nrpeaks").exists()) << "the last file of that base name took them";
}

TEST(ClipFile, AFileReplacedSinceItWasSeenIsNotDeleted)
{
    test::TempFolder root;
    const juce::File audio = root.Get();
    const juce::File take = audio.getChildFile("take.flac");
    ASSERT_TRUE(Write(take, "the take given up"));
    // Captures the file as it is now; IsUnchanged and the member Delete later judge the file on
    // disk against this.
    const ClipFile seen(take);
    ASSERT_TRUE(take.deleteFile());
    // Same path, but 31 characters instead of 17, so the two files differ in more than their write
    // time.
    ASSERT_TRUE(Write(take, "a new file under the freed name"));
    ASSERT_TRUE(Write(GetPeakFile(take), "its peaks"));
    EXPECT_FALSE(seen.IsUnchanged());
    // The folder is the right one, so the refusal comes from the changed file. The static Delete
    // gets just a path and has no earlier state to compare.
    EXPECT_FALSE(seen.Delete(audio));
    EXPECT_TRUE(take.existsAsFile());
    EXPECT_TRUE(GetPeakFile(take).existsAsFile());

    // A fresh object takes the new file as the one seen, and the same call now removes it with its
    // peaks.
    const ClipFile again(take);
    EXPECT_TRUE(again.IsUnchanged());
    EXPECT_TRUE(again.Delete(audio));
    EXPECT_FALSE(take.exists());
    EXPECT_FALSE(GetPeakFile(take).exists());
}

} // namespace
} // namespace nr
