// The sync pass's plan, without a service: which of an idea's listed files are fetched or sent, refused or
// left alone, from the names, revisions and times the service lists and the files on disk.

#include "TestSupport.h"
#include "cloud/CloudSyncDecide.h"

#include <gtest/gtest.h>

namespace nr::test
{

namespace
{

const char* const kId = "0123456789abcdef0123456789abcdef";

juce::var FileEntry(const juce::String& name, const juce::String& url, int revision)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty("Name", name);
    entry->setProperty("DownloadUrl", url);
    entry->setProperty("Revision", revision);
    entry->setProperty("ModificationTime", juce::int64(1500));
    return juce::var(entry);
}

juce::var IdeaEntry(int state, const juce::String& fileName)
{
    auto* idea = new juce::DynamicObject();
    idea->setProperty("UUID", kId);
    idea->setProperty("FileName", fileName);
    idea->setProperty("Revision", 4);
    auto* entry = new juce::DynamicObject();
    entry->setProperty("State", state);
    entry->setProperty("IdeaJson", juce::JSON::toString(juce::var(idea)));
    return juce::var(entry);
}

} // namespace

TEST(CloudSyncPlanTest, ADownloadFetchesWhatIsMissingOrNewerAndRefusesNamesAndAddressesOutsideTheIdea)
{
    const TempFolder root;
    const juce::String id(kId);
    const auto ok = "http://127.0.0.1:9/file";

    // The idea's entry: only "<uuid>.nr" of a kept state names a document, in the idea's own folder.
    EXPECT_FALSE(DownloadIdeaPlan::Make(IdeaEntry(2, id + ".nr"), root.Get()).refusal.isEmpty());
    EXPECT_FALSE(DownloadIdeaPlan::Make(IdeaEntry(0, "../../x.nr"), root.Get()).refusal.isEmpty());
    const auto idea = DownloadIdeaPlan::Make(IdeaEntry(4, id + ".nr"), root.Get());
    ASSERT_TRUE(idea.refusal.isEmpty());
    EXPECT_EQ(idea.document, root.Get().getChildFile(id).getChildFile(id + ".nr"));
    EXPECT_EQ(idea.cloudRevision, 4);

    // Local revision 3: a take and the preview (kept as "<uuid>.wav") are here.
    const auto audio = idea.document.getParentDirectory().getChildFile("Audio");
    ASSERT_TRUE(audio.createDirectory());
    ASSERT_TRUE(audio.getChildFile("take.wav").replaceWithText("x"));
    ASSERT_TRUE(audio.getChildFile(id + ".wav").replaceWithText("x"));
    using Step = DownloadFilePlan::Step;
    struct Case
    {
        const char* what;
        juce::String name, url;
        int revision;
        bool single, present;
        Step step;
        juce::File target; // checked when the file is fetched
    };
    const Case cases[] = {
        {"here at its revision", "take.wav", ok, 3, false, true, Step::Skip, {}},
        {"newer in the cloud", "take.wav", ok, 4, false, true, Step::Fetch, audio.getChildFile("take.wav")},
        {"missing", "other.flac", ok, 2, false, true, Step::Fetch, audio.getChildFile("other.flac")},
        {"the document", id + ".nr", ok, 4, false, true, Step::Fetch, idea.document},
        {"the preview, here as wav", id + ".mp3", ok, 3, false, true, Step::Skip, {}},
        {"no name", "", ok, 4, false, true, Step::Skip, {}},
        {"no address", "take.wav", "", 4, false, true, Step::Skip, {}},
        {"a path", "../take.wav", ok, 4, false, true, Step::Refuse, {}},
        {"a drive", "c:take.wav", ok, 4, false, true, Step::Refuse, {}},
        {"another host", "take.wav", "http://example.com/file", 4, false, true, Step::Refuse, {}},
        {"no document: a take waits", "new.wav", ok, 4, false, false, Step::Skip, {}},
        {"no document: the preview comes", id + ".mp3", ok, 4, false, false, Step::Fetch,
         audio.getChildFile(id + ".mp3")},
        {"no document, this idea's own pass", "new.wav", ok, 4, true, false, Step::Fetch,
         audio.getChildFile("new.wav")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto plan =
            DownloadFilePlan::Make(FileEntry(c.name, c.url, c.revision), idea.document, 3, c.single, c.present);
        EXPECT_EQ(plan.step, c.step);
        if (c.step == Step::Fetch)
        {
            EXPECT_EQ(plan.target, c.target);
            EXPECT_EQ(plan.modificationMs, 1500);
        }
    }
}

TEST(CloudSyncPlanTest, AnUploadSendsWhatTheServiceLacksMakesThePreviewFromTheRenderAndKeepsAFailedIdeaModified)
{
    const TempFolder root;
    const juce::String id(kId);
    const auto document = root.Get().getChildFile(id).getChildFile(id + ".nr");
    const auto audio = document.getParentDirectory().getChildFile("Audio");
    ASSERT_TRUE(audio.createDirectory());
    ASSERT_TRUE(document.replaceWithText("document"));
    ASSERT_TRUE(audio.getChildFile(id + ".wav").replaceWithText("render"));
    const auto renderName = id + ".wav";
    using Step = UploadFilePlan::Step;

    EXPECT_EQ(UploadFilePlan::Make("", document, renderName).step, Step::Skip);
    for (const auto* unsafe : {"Audio/..", "a:b.wav", "tab\tname.wav"})
        EXPECT_EQ(UploadFilePlan::Make(unsafe, document, renderName).step, Step::Refuse) << unsafe;

    // The listed preview is made from the render, or is the render itself; without a render it fails.
    const auto mp3 = UploadFilePlan::Make(id + ".mp3", document, renderName);
    EXPECT_EQ(mp3.step, Step::Send);
    EXPECT_TRUE(mp3.preview);
    EXPECT_EQ(mp3.target, audio.getChildFile(id + ".mp3"));
    EXPECT_EQ(mp3.transcodeFrom, audio.getChildFile(renderName));
    const auto wav = UploadFilePlan::Make(id + ".wav", document, renderName);
    EXPECT_EQ(wav.step, Step::Send);
    EXPECT_EQ(wav.transcodeFrom, juce::File());
    ASSERT_TRUE(audio.getChildFile(renderName).deleteFile());
    EXPECT_EQ(UploadFilePlan::Make(id + ".mp3", document, renderName).step, Step::Refuse);

    // A take the service holds at least as new is not sent again; a preview always is.
    const auto take = UploadFilePlan::Make("Audio/take.wav", document, renderName);
    EXPECT_EQ(take.step, Step::Send);
    EXPECT_EQ(take.target, audio.getChildFile("take.wav"));
    const std::map<juce::String, std::int64_t> cloud{{"take.wav", 2000}, {id + ".mp3", 9000}};
    EXPECT_FALSE(take.Sends(document, 2000, &cloud, false));
    EXPECT_TRUE(take.Sends(document, 2001, &cloud, false));
    EXPECT_TRUE(take.Sends(document, 1, nullptr, false));
    EXPECT_TRUE(mp3.Sends(document, 1, &cloud, false));

    // The document is not sent once a file before it failed: the idea stays modified for the next run.
    const auto own = UploadFilePlan::Make(id + ".nr", document, renderName);
    EXPECT_EQ(own.target, document);
    EXPECT_TRUE(own.Sends(document, 1, &cloud, false));
    EXPECT_FALSE(own.Sends(document, 1, &cloud, true));
}

} // namespace nr::test
