/*
 * Tests a clip list against real files in the fixture's temporary folder: how adding a clip cuts
 * older ones, how crops move region edges, and how the list is saved, loaded, pruned and moved to
 * another folder. Take writes a file and gives back a clip with one region, and Regions turns a
 * clip's regions back into seconds for comparison with the expected spans. Saving and loading run
 * through ListHolder, which hands its list to the persistence layer. Each round trip gives the
 * loading list its folder before Load, because the document stores file names without their path.
 */
#include "ClipTestSupport.h"

#include "MemoryStream.h"
#include "engine/clips/AudioClipVector.h"
#include "engine/clips/ClipFile.h"
#include "foundation/persist/VLXPersistDDX.h"
#include "interfaces/ResultCodes.h"

namespace nr
{
namespace
{

/** A document stand-in that saves and loads a clip list as its child chunk, as a track does. */
class ListHolder : public VLXPersistObject
{
public:
    // Only a reference is kept, so the list has to outlive the holder.
    explicit ListHolder(AudioClipVector& list) : list(list) {}
    std::uint32_t GetChunkID() const override { return MakeChunkID("test"); }
    // One call serves both directions: the ddx decides whether the list is written or read.
    Result Persist(std::uint16_t, VLXPersistDDX& ddx) override { return ddx.PersistObject(&list); }
    AudioClipVector& list;
};

// Takes have 8000 samples a second while the timeline here has 44100, so file offsets and timeline
// positions count different samples: second 4 is sample 32000 in the file and 176400 on the
// timeline.
constexpr int kTakeRate = 8000;

class AudioClipVectorTest : public test::ClipFixture
{
protected:
    /** A clip of a 30 s file with one region playing file seconds [from, to) at timeline second at. */
    AudioClip Take(const juce::String& name, double at, double from, double to)
    {
        // 8 kHz, the lowest rate the engine reads, keeps the files small.
        auto clip = MakeClip(name, 30 * kTakeRate, double(kTakeRate));
        // The timeline position is that of file second 0, so the region itself starts at at +
        // from: 12, 1, 3 gives 13 to 15. The returned 0 is the index of the clip's first region.
        EXPECT_EQ(clip.AddRegion(Time::Seconds(at), Time::Seconds(from), Time::Seconds(to)), 0);
        return clip;
    }

    /** Every region of clip as {timeline start, timeline end, file start offset} in seconds. */
    std::vector<std::array<double, 3>> Regions(AudioClip& clip)
    {
        std::vector<std::array<double, 3>> out;
        // Start offsets are in file samples, hence the division by kTakeRate, which holds only for
        // clips made at that rate.
        for (int i = 0; i < clip.GetNumRegions(); ++i)
            out.push_back({Seconds(clip.GetRegionStartTime(i)), Seconds(clip.GetRegionEndTime(i)),
                           double(clip.GetRegion(i).GetStartOffset()) / kTakeRate});
        return out;
    }

    std::string FolderPath() { return folder.Get().getFullPathName().toStdString(); }
};

using Spans = std::vector<std::array<double, 3>>;

TEST_F(AudioClipVectorTest, OverwriteRemovesShortensOrSplitsTheOlderRegions)
{
    struct Case
    {
        const char* what;
        double newStart, newEnd;
        // What is left of the old clip, which plays 10 to 20 from file second 0 before the new one
        // is added.
        Spans older;
        bool deleted;
    };
    // A piece cut at its start skips as much of the file as it loses on the timeline: a new clip
    // from 8 to 12 takes 2 s off the old one, leaving 12 to 20 from file second 2. Clips that
    // merely touch at 10 or 20 cut nothing.
    const Case cases[] = {
        {"inside: split in two, the second part plays on 4 s into the file", 12, 14, {{10, 12, 0}, {14, 20, 4}}, false},
        {"over the start", 8, 12, {{12, 20, 2}}, false},
        {"over the end", 18, 25, {{10, 18, 0}}, false},
        {"covering it all", 5, 25, {}, true},
        {"exactly over it", 10, 20, {}, true},
        {"after it", 20, 30, {{10, 20, 0}}, false},
        {"before it, touching", 5, 10, {{10, 20, 0}}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        AudioClipVector list(&engine);
        ASSERT_EQ(list.AddAudioClip(Take("old.wav", 10, 0, 10), true), 0);
        ASSERT_EQ(list.AddAudioClip(Take("new.wav", c.newStart, 0, c.newEnd - c.newStart), true), 1);
        auto* older = list.GetAudioClip(0);
        EXPECT_EQ(Regions(*older), c.older);
        // A clip that loses its last region is marked deleted but keeps its place in the list,
        // which is why the new clip is found at index 1 in every case.
        EXPECT_EQ(older->IsDeleted(), c.deleted);
        EXPECT_EQ(Regions(*list.GetAudioClip(1)), (Spans{{c.newStart, c.newEnd, 0}}));
        EXPECT_EQ(Seconds(list.GetEndTime()), std::max(20.0, c.newEnd));
    }
}

TEST_F(AudioClipVectorTest, WithoutOverwriteTheOlderClipsStayAndBoundsGrow)
{
    AudioClipVector list(&engine);
    EXPECT_EQ(list.GetEndSamples(), 0);
    list.AddAudioClip(Take("a.wav", 10, 0, 10), false);
    list.AddAudioClip(Take("b.wav", 12, 0, 2), false);
    EXPECT_EQ(Regions(*list.GetAudioClip(0)), (Spans{{10, 20, 0}}));
    // The second clip ends at 14 s, so the end stays with the first: 20 x 44100 = 882000 timeline
    // samples.
    EXPECT_EQ(list.GetEndSamples(), 20 * 44100);
    EXPECT_EQ(list.GetStartSamples(), 0); // the list's start is never later than 0
    EXPECT_EQ(list.GetAudioClip(2), nullptr);
    EXPECT_EQ(list.GetAudioClip(-1), nullptr);
}

TEST_F(AudioClipVectorTest, CropsTrimAndRemoveRegionsButLeaveTheListBounds)
{
    struct Case
    {
        const char* what;
        // True crops the list's end at the given second, false its start.
        bool end;
        double at;
        Spans first, second; // regions 10..20 and 20..25
    };
    // A crop exactly on an edge removes the region lying wholly on the cut side: an end crop at 10
    // leaves nothing of 10 to 20, while one at 20 keeps all of it and drops 20 to 25.
    const Case cases[] = {
        {"end inside the first", true, 15, {{10, 15, 0}}, {}},
        {"end at the first's start removes it", true, 10, {}, {}},
        {"end at the second's start", true, 20, {{10, 20, 0}}, {}},
        {"start at the first's end removes it", false, 20, {}, {{20, 25, 0}}},
        {"start inside the first", false, 12, {{12, 20, 2}}, {{20, 25, 0}}},
        {"start before everything", false, 5, {{10, 20, 0}}, {{20, 25, 0}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        AudioClipVector list(&engine);
        list.AddAudioClip(Take("a.wav", 10, 0, 10), false);
        list.AddAudioClip(Take("b.wav", 20, 0, 5), false);
        EXPECT_EQ(c.end ? list.CropEnd(Time::Seconds(c.at)) : list.CropStart(Time::Seconds(c.at)), kResult_Success);
        EXPECT_EQ(Regions(*list.GetAudioClip(0)), c.first);
        EXPECT_EQ(Regions(*list.GetAudioClip(1)), c.second);
        EXPECT_EQ(list.GetAudioClip(0)->IsDeleted(), c.first.empty());
        EXPECT_EQ(list.GetAudioClip(1)->IsDeleted(), c.second.empty());
        // Crops don't recompute the bounds, so the end still reads 25 until UpdateBounds looks at
        // the regions that remain.
        EXPECT_EQ(Seconds(list.GetEndTime()), 25.0);
        list.UpdateBounds();
        // The second clip's end counts if it has a region, otherwise the first clip's; with
        // neither, the end goes back to 0, as after the end crop at 10.
        const double expectedEnd = !c.second.empty() ? c.second.back()[1] : !c.first.empty() ? c.first.back()[1] : 0;
        EXPECT_EQ(Seconds(list.GetEndTime()), expectedEnd);
    }

    // A list built without an engine can't crop, and both calls report that instead of succeeding
    // on an empty list.
    AudioClipVector noEngine(nullptr);
    EXPECT_EQ(noEngine.CropEnd(Time::Seconds(1.0)), kResult_NotFound);
    EXPECT_EQ(noEngine.CropStart(Time::Seconds(1.0)), kResult_NotFound);
}

TEST_F(AudioClipVectorTest, SavedListLoadsBackWithItsAudioAndPeaks)
{
    AudioClipVector list(&engine);
    list.SetFolder(FolderPath());
    list.AddAudioClip(Take("Track 1.wav", 10, 0, 10), false);
    // Added with overwrite, so the first take is stored as two regions and the round trip has to
    // carry a split clip.
    list.AddAudioClip(Take("Track 1 (1).wav", 12, 1, 3), true);
    test::MemoryStream stream;
    ListHolder holder(list);
    ASSERT_EQ(holder.Save(&stream, false), kResult_Success);

    AudioClipVector loaded(&engine);
    loaded.SetFolder(FolderPath());
    ListHolder loadedHolder(loaded);
    ASSERT_EQ(stream.Seek(0), kResult_Success);
    ASSERT_EQ(loadedHolder.Load(&stream), kResult_Success);
    ASSERT_EQ(loaded.GetNumAudioClips(), 2);
    // The second take plays file seconds 1 to 3 from timeline second 12, so it sounds from 13 to 15.
    EXPECT_EQ(Regions(*loaded.GetAudioClip(0)), (Spans{{10, 13, 0}, {15, 20, 5}}));
    EXPECT_EQ(Regions(*loaded.GetAudioClip(1)), (Spans{{13, 15, 1}}));
    // The bare name from the document is joined to the loading list's folder, so the clip reports
    // a full path again.
    EXPECT_EQ(loaded.GetAudioClip(1)->GetFileName(), (folder / "Track 1 (1).wav").getFullPathName().toStdString());
    EXPECT_TRUE(loaded.GetAudioClip(0)->HasAudio());
    EXPECT_EQ(Seconds(loaded.GetEndTime()), 20.0);
    // Loading made the peak file beside each take.
    EXPECT_TRUE((folder / "Track 1.wav.nrpeaks").existsAsFile());
    EXPECT_EQ(loaded.GetAudioClip(1)->GetEnvelope().getLength(), 3000); // 30 s, 100 peaks a second
    // The document holds bare names only.
    const std::string bytes(stream.bytes.begin(), stream.bytes.end());
    EXPECT_EQ(bytes.find(FolderPath()), std::string::npos);
}

TEST_F(AudioClipVectorTest, AMissingTakeStaysInTheListAndIsSavedBack)
{
    AudioClipVector list(&engine);
    list.SetFolder(FolderPath());
    // The clips lie end to end and the middle file goes missing, so the third one shows that
    // loading carries on after it.
    list.AddAudioClip(Take("one.wav", 0, 0, 1), false);
    list.AddAudioClip(Take("two.wav", 1, 0, 1), false);
    list.AddAudioClip(Take("three.wav", 2, 0, 1), false);
    test::MemoryStream stream;
    ListHolder holder(list);
    ASSERT_EQ(holder.Save(&stream, false), kResult_Success);
    ASSERT_TRUE((folder / "two.wav").deleteFile());

    AudioClipVector loaded(&engine);
    loaded.SetFolder(FolderPath());
    ListHolder loadedHolder(loaded);
    stream.Seek(0);
    EXPECT_EQ(loadedHolder.Load(&stream), kResult_Success);
    ASSERT_EQ(loaded.GetNumAudioClips(), 3);
    EXPECT_TRUE(loaded.GetAudioClip(0)->HasAudio());
    EXPECT_FALSE(loaded.GetAudioClip(1)->HasAudio());
    EXPECT_TRUE(loaded.GetAudioClip(2)->HasAudio());
    // The unavailable take renders nothing and survives an overwrite untouched.
    juce::AudioBuffer<float> block(1, 64);
    // Starts at a value other than -1, so the check below proves that RenderRegion wrote it.
    int first = 0;
    // Timeline sample 44100 is second 1, the start of this clip's region, so the position itself
    // is not why nothing is rendered.
    EXPECT_EQ(loaded.GetAudioClip(1)->RenderRegion(0, Time::Samples(44100), 64, block, first, 44100, 0),
              kResult_Success);
    EXPECT_EQ(first, -1);
    // Spans 0 to 5 s and so overlaps all three clips, yet the missing one keeps its region for a
    // later load.
    loaded.AddAudioClip(Take("four.wav", 0, 0, 5), true);
    EXPECT_EQ(loaded.GetAudioClip(1)->GetNumRegions(), 1);

    // Saved again and the file restored: the take plays again.
    test::MemoryStream again;
    ASSERT_EQ(loadedHolder.Save(&again, false), kResult_Success);
    // Called only for the file it writes; the returned clip is not used.
    Take("two.wav", 1, 0, 1);
    AudioClipVector reloaded(&engine);
    reloaded.SetFolder(FolderPath());
    ListHolder reloadedHolder(reloaded);
    again.Seek(0);
    ASSERT_EQ(reloadedHolder.Load(&again), kResult_Success);
    // "four" punched out "one" and "three" (left out of the save); "two" came through with its region.
    ASSERT_EQ(reloaded.GetNumAudioClips(), 2);
    EXPECT_TRUE(reloaded.GetAudioClip(0)->HasAudio());
    EXPECT_EQ(Regions(*reloaded.GetAudioClip(0)), (Spans{{1, 2, 0}}));
}

TEST_F(AudioClipVectorTest, StoredNamesThatLeaveTheAudioFolderAreRefused)
{
    // A file outside the audio folder that a hostile document names.
    test::TempFolder outside;
    // The file really exists and holds audio, so the refusals below don't come from a missing
    // target.
    ASSERT_TRUE(test::WriteWav(outside / "secret.wav", 1, kTakeRate, double(kTakeRate),
                               [](int, std::int64_t) { return 0.5f; }));
    const auto audioFolder = folder / "Audio";
    ASSERT_TRUE(audioFolder.createDirectory());
    const std::string relative =
        (outside / "secret.wav").getRelativePathFrom(audioFolder).toStdString(); // "../../..../secret.wav"
    // The names cover a climb out by relative path, an absolute path, the parent folder itself and
    // a name that only begins with two dots.
    for (const std::string& name : {relative, (outside / "secret.wav").getFullPathName().toStdString(),
                                    std::string(".."), std::string("..secret.wav")})
    {
        SCOPED_TRACE(name);
        AudioClip clip(&engine);
        clip.SetFolder(audioFolder.getFullPathName().toStdString());
        clip.SetFileName(name);
        // A loading context without a stream is enough, because OnPersistEnd is called directly
        // and no document has to be built.
        VLXPersistDDX loading(static_cast<IBasicStream*>(nullptr), false, false);
        EXPECT_EQ(clip.OnPersistEnd(loading), kResult_NotReadable);
        EXPECT_FALSE(clip.HasAudio());
        EXPECT_FALSE(ClipFile::Delete(clip.GetFile(), audioFolder));
        EXPECT_TRUE((outside / "secret.wav").existsAsFile());
    }
}

TEST_F(AudioClipVectorTest, SavingLeavesDeletedClipsOutAndTheirFilesAloneUntilTheyAreDropped)
{
    AudioClipVector list(&engine);
    list.SetFolder(FolderPath());
    auto kept = Take("kept.wav", 0, 0, 5);
    // Setting the clip's own reader again with true leaves a peak file beside the take, so the
    // later checks can watch both files.
    kept.SetAudioReader(kept.GetAudioReader(), true);
    auto gone = Take("gone.wav", 10, 0, 5);
    gone.SetAudioReader(gone.GetAudioReader(), true);
    ASSERT_TRUE((folder / "gone.wav.nrpeaks").existsAsFile());
    list.AddAudioClip(kept, false);
    list.AddAudioClip(gone, false);
    list.AddAudioClip(Take("over.wav", 9, 0, 7), true); // covers "gone" completely
    ASSERT_TRUE(list.GetAudioClip(1)->IsDeleted());

    // The saved list names "kept" and "over" only; the list and every file stay as they were (the document may
    // never reach the disk, or be a render's copy).
    test::MemoryStream stream;
    ListHolder holder(list);
    ASSERT_EQ(holder.Save(&stream, false), kResult_Success);
    EXPECT_EQ(list.GetNumAudioClips(), 3);
    for (const char* name : {"kept.wav", "kept.wav.nrpeaks", "gone.wav", "gone.wav.nrpeaks", "over.wav"})
        EXPECT_TRUE((folder / name).existsAsFile()) << name;
    AudioClipVector loaded(&engine);
    loaded.SetFolder(FolderPath());
    ListHolder loadedHolder(loaded);
    stream.Seek(0);
    ASSERT_EQ(loadedHolder.Load(&stream), kResult_Success);
    ASSERT_EQ(loaded.GetNumAudioClips(), 2);
    EXPECT_EQ(juce::File(juce::String(loaded.GetAudioClip(0)->GetFileName())), folder / "kept.wav");
    EXPECT_EQ(juce::File(juce::String(loaded.GetAudioClip(1)->GetFileName())), folder / "over.wav");

    // Dropping takes only the named clips that are marked deleted, and leaves their files to the caller.
    const auto path = [&](const char* name) { return (folder / name).getFullPathName().toStdString(); };
    // A clip must be both named and marked deleted: "kept" is only named, "gone" is only deleted,
    // and "missing" matches no clip, so nothing is dropped.
    EXPECT_TRUE(list.DropDeletedClips({path("kept.wav"), path("missing.wav")}).empty());
    EXPECT_EQ(list.GetNumAudioClips(), 3);
    // Dropped clips leave the list but are handed back, so the caller can still ask them for their
    // files.
    const auto dropped = list.DropDeletedClips({path("gone.wav"), path("kept.wav")});
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0]->GetFile(), folder / "gone.wav");
    ASSERT_EQ(list.GetNumAudioClips(), 2);
    // The remaining clips close the gap in their old order, so an index held from before the drop
    // may no longer fit: "over" moves from 2 to 1.
    EXPECT_EQ(list.GetAudioClip(0)->GetFile(), folder / "kept.wav");
    EXPECT_EQ(list.GetAudioClip(1)->GetFile(), folder / "over.wav");
    EXPECT_TRUE((folder / "gone.wav").existsAsFile());
}

TEST_F(AudioClipVectorTest, ANewFolderRenamesTheFilesOfTheOldFolderOnly)
{
    // A saved copy of an idea takes its copied folder as its own: its clips name the copy's files from then on.
    const auto original = folder / "Original";
    // The test never creates this folder or copies the take into it, so the renaming can't depend
    // on the new file being there.
    const auto copy = folder / "Copy";
    ASSERT_TRUE(original.createDirectory().wasOk());
    ASSERT_TRUE((folder / "Elsewhere").createDirectory().wasOk());
    AudioClipVector list(&engine);
    list.SetFolder(original.getFullPathName().toStdString());
    list.AddAudioClip(Take("Original/take.wav", 0, 0, 1), false);
    list.AddAudioClip(Take("Elsewhere/file.wav", 1, 0, 1), false); // played where it lies
    // This reaches the clips already in the list, not just those added later.
    list.SetFolder(copy.getFullPathName().toStdString());
    EXPECT_EQ(list.GetAudioClip(0)->GetFile(), copy.getChildFile("take.wav"));
    EXPECT_EQ(list.GetAudioClip(1)->GetFile(), (folder / "Elsewhere").getChildFile("file.wav"));
    EXPECT_TRUE(list.GetAudioClip(0)->HasAudio()) << "it plays on from the reader it has";
    EXPECT_EQ(list.GetAudioClip(0)->GetFolder(), copy.getFullPathName().toStdString());
}

} // namespace
} // namespace nr
