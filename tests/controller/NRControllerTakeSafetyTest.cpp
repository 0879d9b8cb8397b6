// A take is never lost: a disk that fills stops the take, keeps what was written and says so; a take of a
// run that died while recording is placed when its idea is opened again, and the user is told once.
#include "ControllerTestSupport.h"

#include "engine/AudioRecorderSource.h"
#include "engine/TakeJournal.h"
#include "model/Track.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>

namespace
{
// While failedOpenError is not 0, every open of the file at failedOpenPath fails with that error, as for a user
// without the right to read it (EACCES) or a disk that answers with an error (EIO): CI runs as root, whom a
// file's mode does not stop.
char failedOpenPath[4096] = {};
std::atomic<int> failedOpenError{0};
// How many more opens fail (a disk that answers with an error for a moment); below 0, every open while set.
std::atomic<int> failedOpensLeft{-1};

int OpenOrFail(const char* path, int flags, va_list rest)
{
    using Open = int (*)(const char*, int, ...);
    static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t(va_arg(rest, int)) : 0;
    if (const int error = failedOpenError.load();
        error != 0 && path != nullptr && std::strcmp(path, failedOpenPath) == 0 && failedOpensLeft.load() != 0)
    {
        if (failedOpensLeft.load() > 0)
            --failedOpensLeft;
        errno = error;
        return -1;
    }
    return real(path, flags, mode);
}
} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const int fd = OpenOrFail(path, flags, rest);
    va_end(rest);
    return fd;
}

// The same for the 64-bit name, which is the same call on this platform.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

namespace nr::test
{
namespace
{

/** The file's opens fail with error while this lives. */
struct FailedOpens
{
    FailedOpens(const juce::File& file, int error, int count = -1)
    {
        std::strncpy(failedOpenPath, file.getFullPathName().toRawUTF8(), sizeof(failedOpenPath) - 1);
        failedOpensLeft = count;
        failedOpenError = error;
    }
    ~FailedOpens()
    {
        failedOpenError = 0;
        failedOpensLeft = -1;
    }
    FailedOpens(const FailedOpens&) = delete;
    FailedOpens& operator=(const FailedOpens&) = delete;
};

int CountBoxesTitled(const FakeMainView& view, const std::string& title)
{
    int n = 0;
    for (const auto& box : view.Boxes())
        n += box.title == title;
    return n;
}

/** A tmpfs of the given size mounted over a folder while this lives (not where mounting is not allowed). */
class SmallDisk
{
public:
    SmallDisk(const juce::File& folder, const std::string& size) : path(folder.getFullPathName().quoted().toStdString())
    {
        mounted = std::system(("mount -t tmpfs -o size=" + size + " nr-test " + path + " 2>/dev/null").c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            (void)std::system(("umount -l " + path).c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted; }

private:
    std::string path;
    bool mounted = false;
};

class TakeSafetyTest : public ControllerTest
{
protected:
    void StartIdea()
    {
        ASSERT_EQ(controller->Startup(), kResult_Success);
        controller->SetMainComponent(&view);
        PrepareEngine(*controller, 44100.0, kBlock);
        ASSERT_EQ(controller->NewIdea(true), kResult_Success);
        ASSERT_EQ(controller->SetCountInMeasures(0), kResult_Success);
    }
    /** A new idea, saved and closed: the document to open again and its audio folder. */
    void StartSavedClosedIdea(juce::Uuid& uuid, juce::File& document, juce::File& audio)
    {
        StartIdea();
        uuid = OpenIdea()->GetAttributes().GetUUID();
        document = juce::File(controller->GetDocumentPath());
        audio = juce::File(juce::String::fromUTF8(OpenIdea()->GetAudioFolder().c_str()));
        ASSERT_EQ(controller->SaveModel(), kResult_Success);
        ASSERT_TRUE(controller->WaitForSaves(10000));
        controller->SetModel(nullptr);
    }
    /** What a run that died while recording on a track (its index; 1, the second, by default) leaves: a take
        of a tone named name, seconds long, begun at start, and its journal. */
    juce::File WriteOrphanedTake(const juce::File& audio, const juce::String& name, double seconds = 2.0, int track = 1,
                                 std::int64_t start = 0)
    {
        const auto take = WriteSineWav(audio.getChildFile(name), seconds);
        TakeJournal journal;
        journal.take = take.getFileName();
        journal.track = track;
        journal.start = start;
        journal.sampleRate = 44100.0;
        EXPECT_TRUE(journal.Write(TakeJournal::For(take)));
        return take;
    }
    /** Opens the idea of document again; the user's boxes are shown. */
    void OpenAgain(const juce::File& document, const juce::Uuid& uuid)
    {
        ASSERT_EQ(controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, uuid, false),
                  kResult_Success);
        PumpPending();
    }
    /** The open idea's track 2 ends with a 2 s take at 44.1 kHz; then it is cleared, saved and closed. */
    void ExpectTheTakeWholeThenClear()
    {
        std::int64_t end = -1;
        ASSERT_EQ(controller->GetTrackEnd(1, end), kResult_Success);
        EXPECT_EQ(end, 88200);
        ASSERT_EQ(controller->ClearTrack(1), kResult_Success);
        ASSERT_EQ(controller->SaveModel(), kResult_Success);
        ASSERT_TRUE(controller->WaitForSaves(10000));
        controller->SetModel(nullptr);
    }
    /** One host block of a 440 Hz sine. */
    void Block()
    {
        juce::AudioBuffer<float> input(2, kBlock), output(2, kBlock);
        for (int i = 0; i < kBlock; ++i)
            for (int c = 0; c < 2; ++c)
                input.setSample(c, i, float(0.5 * std::sin(0.0627 * double(fed + i))));
        ASSERT_EQ(controller->GetEngine()->ProcessBlock(input, output), kResult_Success);
        fed += kBlock;
    }
    /** Records a take of a second (of what is fed) on the first track, stops it and waits until it is placed. */
    void RecordASecond()
    {
        ASSERT_EQ(controller->StartRecording(0), kResult_Success);
        const std::int64_t until = fed + 44100;
        ASSERT_TRUE(PumpUntil(
            [&]
            {
                if (fed < until)
                    Block();
                return fed >= until;
            }));
        controller->StopRecording(0);
        ASSERT_TRUE(PumpUntil([&] { return !controller->IsTrackEmpty(0); }, 30000));
    }
    static constexpr int kBlock = 512;
    std::int64_t fed = 0;
};

TEST_F(TakeSafetyTest, ADiskThatFillsDuringATakeStopsItKeepsWhatWasWrittenAndSaysSo)
{
    StartIdea();
    const juce::File audio(juce::String::fromUTF8(OpenIdea()->GetAudioFolder().c_str()));
    const SmallDisk disk(audio, "96k");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";

    auto* recorder = OpenIdea()->GetRecordingSource();
    ASSERT_EQ(controller->StartRecording(0), kResult_Success);
    // The take stops by itself once the disk is full: the writer thread's report reaches the message thread.
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            if (controller->IsRecording() && fed < 600 * 44100)
            {
                Block();
                if (recorder->GetRecordedSamples() - recorder->GetWrittenSamples() > 44100)
                    juce::Thread::sleep(5); // a real-time host leaves the writer time
            }
            return !controller->IsRecording();
        },
        60000));
    EXPECT_EQ(CountBoxesTitled(view, "Recording Stopped"), 1);
    EXPECT_FALSE(controller->IsTrackEmpty(0)); // what reached the disk is on the track
    std::int64_t end = 0;
    ASSERT_EQ(controller->GetTrackEnd(0, end), kResult_Success);
    EXPECT_GT(end, 0);
    EXPECT_LT(end, fed);
    EXPECT_EQ(view.CallsOffMessageThread(), 0);
}

TEST_F(TakeSafetyTest, ADiskFullBeforeATakeKeepsNothingSaysSoAndLeavesNoJournal)
{
    StartIdea();
    const juce::File audio(juce::String::fromUTF8(OpenIdea()->GetAudioFolder().c_str()));
    const SmallDisk disk(audio, "64k");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const juce::File filler = audio.getChildFile("filler");
    {
        juce::FileOutputStream out(filler);
        ASSERT_TRUE(out.openedOk());
        const std::vector<char> block(4096, 'x');
        while (out.write(block.data(), block.size()) && out.getStatus().wasOk())
            out.flush();
    }

    ASSERT_EQ(controller->StartRecording(0), kResult_Success);
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            if (controller->IsRecording() && fed < 60 * 44100)
                Block();
            return !controller->IsRecording();
        },
        60000));
    ASSERT_EQ(CountBoxesTitled(view, "Recording Stopped"), 1);
    for (const auto& box : view.Boxes())
        if (box.title == "Recording Stopped")
            EXPECT_NE(box.text.find("Nothing of it could be kept."), std::string::npos) << box.text;
    EXPECT_TRUE(controller->IsTrackEmpty(0));
    const auto left = audio.findChildFiles(juce::File::findFiles, false);
    ASSERT_EQ(left.size(), 1) << "no take, no journal: " << left.getLast().getFileName();
    EXPECT_EQ(left[0], filler);
}

TEST_F(TakeSafetyTest, ATakeOfARunThatDiedIsPlacedWhenTheIdeaOpensAndTheUserIsToldOnce)
{
    StartIdea();
    const auto uuid = OpenIdea()->GetAttributes().GetUUID();
    const juce::File document(controller->GetDocumentPath());
    const juce::File audio(juce::String::fromUTF8(OpenIdea()->GetAudioFolder().c_str()));
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    controller->SetModel(nullptr);

    // What a run killed while recording on track 3 leaves: a take that decodes and its journal.
    const auto take = WriteOrphanedTake(audio, "Track 3.wav", 0.5, 2, 1000);
    ASSERT_TRUE(TakeJournal::For(take).existsAsFile());

    ASSERT_EQ(controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, uuid, false),
              kResult_Success);
    PumpPending();
    EXPECT_EQ(CountBoxesTitled(view, "Take Recovered"), 1);
    std::int64_t end = -1;
    ASSERT_EQ(controller->GetTrackEnd(2, end), kResult_Success);
    EXPECT_EQ(end, 1000 + 22050);
    EXPECT_TRUE(controller->IsModified());
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    controller->SetModel(nullptr);

    // Saved with the take: opened again, nothing more is recovered or said, and the journal is gone.
    ASSERT_EQ(controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, uuid, false),
              kResult_Success);
    PumpPending();
    EXPECT_EQ(CountBoxesTitled(view, "Take Recovered"), 1);
    EXPECT_FALSE(TakeJournal::For(take).exists());
    ASSERT_EQ(controller->GetTrackEnd(2, end), kResult_Success);
    EXPECT_EQ(end, 1000 + 22050);
}

TEST_F(TakeSafetyTest, ATakeThatCannotBeReadWhenItsIdeaOpensStaysWithItsJournalAndTheUserIsToldOnce)
{
    juce::Uuid uuid;
    juce::File document, audio;
    ASSERT_NO_FATAL_FAILURE(StartSavedClosedIdea(uuid, document, audio));

    const struct
    {
        const char* name;
        int error; // 0: its header is damaged (a repair mends it)
    } cases[] = {{"Track 2(1).wav", EACCES}, {"Track 2(2).wav", EIO}, {"Track 2(3).wav", 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto take = WriteOrphanedTake(audio, c.name);
        juce::MemoryBlock whole;
        ASSERT_TRUE(take.loadFileAsData(whole));
        const auto boxes = view.Boxes().size();
        if (c.error == 0)
        {
            juce::MemoryBlock damaged(whole);
            std::memcpy(damaged.getData(), "JUNK", 4);
            ASSERT_TRUE(take.replaceWithData(damaged.getData(), damaged.getSize()));
            ASSERT_NO_FATAL_FAILURE(OpenAgain(document, uuid));
            juce::MemoryBlock kept;
            EXPECT_TRUE(take.loadFileAsData(kept));
            EXPECT_EQ(kept, damaged);
            ASSERT_TRUE(take.replaceWithData(whole.getData(), whole.getSize())); // mended
        }
        else
        {
            const FailedOpens unreadable(take, c.error);
            ASSERT_NO_FATAL_FAILURE(OpenAgain(document, uuid));
        }
        EXPECT_TRUE(take.existsAsFile());
        EXPECT_TRUE(TakeJournal::For(take).existsAsFile());
        EXPECT_TRUE(controller->IsTrackEmpty(1));
        ASSERT_EQ(view.Boxes().size(), boxes + 1);
        EXPECT_EQ(view.Boxes().back().title, "Take Not Recovered");
        EXPECT_NE(view.Boxes().back().text.find(c.name), std::string::npos) << view.Boxes().back().text;
        controller->SetModel(nullptr);

        // Readable again: the next opening places it.
        ASSERT_NO_FATAL_FAILURE(OpenAgain(document, uuid));
        EXPECT_EQ(view.Boxes().back().title, "Take Recovered");
        ASSERT_NO_FATAL_FAILURE(ExpectTheTakeWholeThenClear());
    }
}

TEST_F(TakeSafetyTest, ATakeTheDiskFailsToOpenForAMomentIsNeverDeletedAndIsPlacedWhole)
{
    juce::Uuid uuid;
    juce::File document, audio;
    ASSERT_NO_FATAL_FAILURE(StartSavedClosedIdea(uuid, document, audio));

    // The disk answers the take's first opens with an error, then reads it whole: however many opens fail,
    // the take is placed now or kept for a later opening, never deleted.
    for (const int failures : {1, 2, 3, 4})
    {
        SCOPED_TRACE(std::to_string(failures) + " opens failed");
        const auto take = WriteOrphanedTake(audio, "Track 2(" + juce::String(failures) + ").wav");
        {
            const FailedOpens momentary(take, EIO, failures);
            ASSERT_NO_FATAL_FAILURE(OpenAgain(document, uuid));
        }
        EXPECT_TRUE(take.existsAsFile());
        std::int64_t end = -1;
        ASSERT_EQ(controller->GetTrackEnd(1, end), kResult_Success);
        EXPECT_TRUE(end == 88200 || TakeJournal::For(take).existsAsFile()) << end;
        controller->SetModel(nullptr);

        // The disk answers: the take is on track 2 whole.
        ASSERT_NO_FATAL_FAILURE(OpenAgain(document, uuid));
        ASSERT_NO_FATAL_FAILURE(ExpectTheTakeWholeThenClear());
    }
}

TEST_F(TakeSafetyTest, APlacedTakeTheDiskFailsToOpenForAMomentAtLoadIsNotSetAsideAsDamaged)
{
    juce::Uuid uuid;
    juce::File document, audio;
    ASSERT_NO_FATAL_FAILURE(StartSavedClosedIdea(uuid, document, audio));
    // The take placed and saved with its idea.
    const auto take = WriteOrphanedTake(audio, "Track 2(1).wav");
    ASSERT_NO_FATAL_FAILURE(OpenAgain(document, uuid));
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    ASSERT_TRUE(controller->WaitForSaves(10000));
    controller->SetModel(nullptr);

    for (const int failures : {1, 2})
    {
        SCOPED_TRACE(std::to_string(failures) + " opens failed");
        const auto boxes = view.Boxes().size();
        {
            const FailedOpens momentary(take, EIO, failures);
            ASSERT_NO_FATAL_FAILURE(OpenAgain(document, uuid));
        }
        // Placed whole, or out of reach for now: never moved away from its clip as damaged.
        EXPECT_TRUE(take.existsAsFile());
        EXPECT_FALSE(take.getSiblingFile(take.getFileName() + ".damaged").exists());
        for (size_t i = boxes; i < view.Boxes().size(); ++i)
            EXPECT_NE(view.Boxes()[i].title, "Recording Damaged") << view.Boxes()[i].text;
        controller->SetModel(nullptr);
        ASSERT_NO_FATAL_FAILURE(OpenAgain(document, uuid));
        std::int64_t end = -1;
        ASSERT_EQ(controller->GetTrackEnd(1, end), kResult_Success);
        EXPECT_EQ(end, 88200);
        controller->SetModel(nullptr);
    }
}

TEST_F(TakeSafetyTest, ATakesJournalGoesOnceADocumentNamingTheTakeIsSaved)
{
    StartIdea();
    const juce::File audio(juce::String::fromUTF8(OpenIdea()->GetAudioFolder().c_str()));
    const auto journals = [&] { return audio.findChildFiles(juce::File::findFiles, false, "*.nrtake"); };
    ASSERT_NO_FATAL_FAILURE(RecordASecond());
    // Placed but not yet saved: a run that died now would still find the take by its journal.
    ASSERT_EQ(journals().size(), 1);

    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    ASSERT_TRUE(controller->WaitForSaves(10000));
    PumpPending();
    EXPECT_TRUE(journals().isEmpty()) << journals()[0].getFileName();
    EXPECT_EQ(audio.findChildFiles(juce::File::findFiles, false, "*.flac").size(), 1);
}

TEST_F(TakeSafetyTest, ATakeStoppedNormallyButNeverSavedWithItsIdeaIsPlacedAndTheUserToldWhatHappened)
{
    StartIdea();
    const auto uuid = OpenIdea()->GetAttributes().GetUUID();
    const juce::File document(controller->GetDocumentPath());
    ASSERT_TRUE(controller->WaitForSaves(10000));
    ASSERT_TRUE(document.existsAsFile());
    // From here on every save fails: a folder stands where a save writes its temporary file.
    const auto blocker = document.getSiblingFile("." + document.getFileName() + ".saving.tmp");
    ASSERT_TRUE(blocker.getChildFile("in the way").createDirectory());

    ASSERT_NO_FATAL_FAILURE(RecordASecond());
    std::int64_t end = -1;
    ASSERT_EQ(controller->GetTrackEnd(0, end), kResult_Success);
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    ASSERT_TRUE(controller->WaitForSaves(10000));
    PumpPending();
    ASSERT_EQ(CountBoxesTitled(view, "Unable to save idea"), 1);
    controller->SetModel(nullptr); // its last save fails too
    ASSERT_TRUE(controller->WaitForSaves(10000));
    PumpPending();
    ASSERT_TRUE(blocker.deleteRecursively());

    ASSERT_EQ(controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, uuid, false),
              kResult_Success);
    PumpPending();
    std::string said;
    for (const auto& box : view.Boxes())
        if (box.title == "Take Recovered")
            said = box.text;
    EXPECT_EQ(said.find("still being recorded"), std::string::npos) << said;
    EXPECT_NE(said.find("recorded whole, but the idea was not saved with it"), std::string::npos) << said;
    std::int64_t placed = -1;
    ASSERT_EQ(controller->GetTrackEnd(0, placed), kResult_Success);
    EXPECT_EQ(placed, end);
}

TEST_F(TakeSafetyTest, AnImportThatFailsNamesTheFileAndAFileCutShortIsImportedAsItIsAndReported)
{
    StartIdea();
    const juce::File corpus(NR_FUZZ_CORPUS_DIR);
    const auto noise = corpus.getChildFile("AudioImport/noise-5000-bytes.mp3").getFullPathName().toStdString();
    EXPECT_EQ(controller->ImportAudioFile(0, noise, false, 0), kResult_Error);
    // A conversion into the idea's folder runs as a job: its failure is told when it ends.
    EXPECT_EQ(controller->ImportAudioFile(0, noise, true, 0), kResult_Success);
    ASSERT_TRUE(controller->WaitForImports(20000));
    PumpPending();
    const auto boxes = view.Boxes();
    ASSERT_EQ(CountBoxesTitled(view, "Import Failed"), 2);
    for (const auto& box : boxes)
    {
        if (box.title == "Import Failed")
        {
            EXPECT_NE(box.text.find("\"noise-5000-bytes.mp3\""), std::string::npos) << box.text;
        }
    }
    EXPECT_TRUE(controller->IsTrackEmpty(0));

    const auto cut = corpus.getChildFile("AudioImport/short-10000-of-44100.wav").getFullPathName().toStdString();
    ASSERT_EQ(controller->ImportAudioFile(1, cut, true, 0), kResult_Success);
    ASSERT_TRUE(controller->WaitForImports(20000));
    PumpPending();
    EXPECT_EQ(CountBoxesTitled(view, "Import Incomplete"), 1);
    std::int64_t end = 0;
    ASSERT_EQ(controller->GetTrackEnd(1, end), kResult_Success);
    EXPECT_EQ(end, 10000); // what the file holds, not what its header claims
}

} // namespace
} // namespace nr::test
