// A damaged file of an idea is told once and set aside, and the rest of the idea is kept: a recording cut short
// plays what of it decodes, one of which nothing decodes plays nothing, and a damaged document no longer comes
// back at every start.
#include "CloudControllerTest.h"

#include "engine/formats/CheckedAudioFormat.h"

namespace nr::test
{
namespace
{

using DamagedFilesTest = CloudControllerTest;

std::vector<FakeMainView::Box> BoxesTitled(const FakeMainView& view, const std::string& title)
{
    std::vector<FakeMainView::Box> found;
    for (const auto& box : view.Boxes())
        if (box.title == title)
            found.push_back(box);
    return found;
}

/** Keeps the first bytes of file: what a disk or a copy that stopped halfway leaves. */
void CutTo(const juce::File& file, juce::int64 bytes)
{
    juce::MemoryBlock data;
    ASSERT_TRUE(file.loadFileAsData(data));
    ASSERT_TRUE(
        file.replaceWithData(data.getData(), size_t(std::min<juce::int64>(bytes, juce::int64(data.getSize())))));
}

TEST_F(DamagedFilesTest, ARecordingCutShortIsSetAsideOnceAndWhatOfItDecodesPlays)
{
    const auto idea = NewIdeaWithAudio(4.0); // track 1 plays 4 s of "sine1.flac"
    const juce::File document(controller->GetDocumentPath());
    const auto take = IdeaFolder(idea).getChildFile("Audio").getChildFile("sine1.flac");
    ASSERT_TRUE(take.existsAsFile());
    const auto whole = take.getSize();
    controller->SetModel(nullptr);
    controller->SetMainComponent(&view);

    const struct
    {
        const char* name;
        juce::int64 bytes;
        double lowest, highest; // seconds the clip's file holds afterwards (0: no file)
        const char* says;
    } cases[] = {
        // A sine compresses evenly: half the bytes hold about half the audio, less the frame the cut falls in.
        {"cut in half", whole / 2, 1.8, 2.1, "ends early"},
        {"cut after its stream info", 42, 0.0, 0.0, "could not be read at all"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The take whole again, then damaged.
        const auto again = WriteSineWav(temp / "again.wav", 4.0);
        ASSERT_EQ(controller->GetEngine()->ConvertFile(again, take), kResult_Success);
        CutTo(take, c.bytes);
        const juce::File kept = take.getSiblingFile("sine1.flac.damaged");
        const auto boxes = BoxesTitled(view, "Recording Damaged").size();

        for (int start = 0; start < 2; ++start)
        {
            SCOPED_TRACE(start == 0 ? "first opening" : "second opening");
            ASSERT_EQ(controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, idea, false),
                      kResult_Success);
            PumpPending();
            const auto said = BoxesTitled(view, "Recording Damaged");
            ASSERT_EQ(said.size(), boxes + 1); // told at the first opening only
            EXPECT_NE(said.back().text.find("\"sine1.flac\" " + std::string(c.says)), std::string::npos)
                << said.back().text;
            EXPECT_NE(said.back().text.find(kept.getFileName().toStdString()), std::string::npos);
            EXPECT_EQ(kept.getSize(), c.bytes); // set aside as it was
            EXPECT_FALSE(take.getSiblingFile("sine1.flac (2).damaged").exists());
            // The clip keeps its place and plays what the file now holds: a whole file, claiming no more than it
            // has. Of a file of which nothing decodes, nothing is left under its name.
            auto& clips = OpenIdea()->GetTrack(0)->GetClips();
            ASSERT_EQ(clips.GetNumAudioClips(), 1);
            const auto reader = clips.GetAudioClip(0)->GetAudioReader();
            EXPECT_EQ(take.existsAsFile(), c.highest > 0.0);
            ASSERT_EQ(reader != nullptr, c.highest > 0.0);
            if (reader != nullptr)
            {
                const double seconds = double(reader->lengthInSamples) / reader->sampleRate;
                EXPECT_GE(seconds, c.lowest);
                EXPECT_LE(seconds, c.highest);
                EXPECT_FALSE(reader->metadataValues.containsKey(CheckedAudioFormat::kShortFileKey));
            }
            controller->SetModel(nullptr);
        }
        ASSERT_TRUE(kept.deleteFile());
    }
}

TEST_F(DamagedFilesTest, AFileCutShortIsToldOnceWhenImportedAndNotAgainWhenItsIdeaOpens)
{
    const auto idea = NewIdeaWithAudio(0.0);
    const juce::File document(controller->GetDocumentPath());
    controller->SetMainComponent(&view);
    // A FLAC file cut in half, imported into an idea that records FLAC: the same format, so it could be copied.
    const auto flac = temp / "cut.flac";
    ASSERT_EQ(controller->GetEngine()->ConvertFile(WriteSineWav(temp / "whole.wav", 2.0), flac), kResult_Success);
    CutTo(flac, flac.getSize() / 2);
    ASSERT_EQ(controller->ImportAudioFile(0, flac.getFullPathName().toStdString(), true, 0), kResult_Success);
    ASSERT_TRUE(controller->WaitForImports(20000));
    PumpPending();
    EXPECT_EQ(BoxesTitled(view, "Import Incomplete").size(), 1u);
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    controller->SetModel(nullptr);

    ASSERT_EQ(controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, idea, false),
              kResult_Success);
    PumpPending();
    EXPECT_TRUE(BoxesTitled(view, "Recording Damaged").empty());
    EXPECT_FALSE(controller->IsTrackEmpty(0));
}

TEST_F(DamagedFilesTest, ADamagedDocumentIsSetAsideOnceAndTheIdeasRecordingsStay)
{
    const auto idea = NewIdeaWithAudio(1.0);
    const juce::File document(controller->GetDocumentPath());
    const auto audio = IdeaFolder(idea).getChildFile("Audio");
    controller->SetModel(nullptr);
    controller->SetMainComponent(&view);
    const auto recordings = audio.findChildFiles(juce::File::findFiles, false, "*");
    const auto bytes = document.getSize();
    const auto cached = CacheFile(document.getFileNameWithoutExtension().toStdString() + ".json");
    ASSERT_TRUE(cached.existsAsFile());
    ASSERT_TRUE(HasRow(idea));
    CutTo(document, bytes / 2);

    EXPECT_NE(controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, idea, false),
              kResult_Success);
    PumpPending();
    const auto said = BoxesTitled(view, "Unable to open idea");
    ASSERT_EQ(said.size(), 1u);
    const juce::File kept = document.getSiblingFile(document.getFileName() + ".damaged");
    EXPECT_NE(said[0].text.find(kept.getFullPathName().toStdString()), std::string::npos) << said[0].text;
    EXPECT_EQ(kept.getSize(), bytes / 2);
    EXPECT_FALSE(document.exists()); // not met again at the next start
    EXPECT_EQ(controller->GetDocument(), nullptr);
    // Listed no longer: not in the cloud, its row and its cache file are gone.
    EXPECT_FALSE(HasRow(idea));
    EXPECT_FALSE(cached.exists());
    for (const auto& file : recordings)
        EXPECT_TRUE(file.existsAsFile()) << file.getFileName();
}

} // namespace
} // namespace nr::test
