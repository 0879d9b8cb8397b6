// A save killed at any point leaves the document as it was before that save or as that save wrote it,
// never something in between: a child process saves two versions in turn and is killed at random points.
#include "ChildProcess.h"
#include "SaveLoopVersions.h"
#include "TestSupport.h"

#include "engine/Engine.h"
#include "model/NRDocument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

namespace nr
{
namespace
{

/** The notes of the document at file, or a message starting with "load failed" when it does not load. */
std::string LoadNotes(Engine& engine, const juce::File& file)
{
    NRDocument document(".nr", "*.nr", "Open Idea", "Save Idea");
    document.GetProcessorGraph()->SetEngine(&engine);
    document.CreateIdea(file.getFullPathName().toStdString());
    const auto result = document.loadDocument(file);
    if (result.failed())
        return "load failed: " + result.getErrorMessage().toStdString();
    return document.GetIdea()->GetAttributes().GetNotes();
}

TEST(KillDuringSave, TheDocumentAlwaysReloadsAsOneOfTheTwoVersions)
{
    test::TempFolder folder;
    const auto file = folder / "0123456789abcdef0123456789abcdef.nr";
    Engine engine;
    {
        NRDocument document(".nr", "*.nr", "Open Idea", "Save Idea");
        document.GetProcessorGraph()->SetEngine(&engine);
        document.CreateIdea(file.getFullPathName().toStdString());
        int index = -1;
        ASSERT_EQ(document.GetIdea()->AddTrack(index), kResult_Success);
        document.GetIdea()->GetAttributes().SetNotes(test::SaveLoopNotes(0));
        document.changed();
        ASSERT_TRUE(document.saveDocument(file).wasOk());
    }

    const auto seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "random seed " << seed);
    std::mt19937 random(seed);
    // Up to 40 ms after the loop began: several saves of these sizes, so kills land at every stage of one.
    std::uniform_int_distribution<int> delayUs(0, 40000);
    int versions[2] = {0, 0};
    for (int kill = 0; kill < 30; ++kill)
    {
        test::ChildProcess loop(NR_SAVE_LOOP_PATH, file.getFullPathName().toStdString());
        ASSERT_EQ(loop.ReadLine(), "saving") << "kill " << kill;
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ASSERT_TRUE(loop.Kill()) << "the save loop ended by itself before kill " << kill;

        const auto notes = LoadNotes(engine, file);
        const bool first = notes == test::SaveLoopNotes(0);
        const bool second = notes == test::SaveLoopNotes(1);
        ASSERT_TRUE(first || second) << "kill " << kill << ": " << notes.substr(0, 80) << " (" << notes.size()
                                     << " characters)";
        ++versions[second ? 1 : 0];
    }
    RecordProperty("first_version_loads", versions[0]);
    RecordProperty("second_version_loads", versions[1]);
}

} // namespace
} // namespace nr
