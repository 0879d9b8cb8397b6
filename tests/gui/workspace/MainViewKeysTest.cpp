// The arrow keys of the main view over the real controller and engine: an idea with three seconds of audio
// on its first track, the transport stopped, as a user meets it.
#include "../library/LibraryTestSupport.h"

#include "AudioFileSupport.h"
#include "TestSupport.h"
#include "cloud/CloudSync.h"
#include "controller/NRController.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "gui/workspace/MainContentComponent.h"
#include "interfaces/IEngine.h"
#include "interfaces/ITransport.h"

#include <gtest/gtest.h>

namespace
{

constexpr std::int64_t kAudioEnd = 3 * 44100;
// Beats at 95 BPM and 44,100 Hz are 27,852.63 samples apart; a snapped seek lands on the nearest sample.
constexpr std::int64_t kBeat[] = {0, 27853, 55705, 83558, 111411, 139263};

struct KeyCase
{
    int key;
    int modifiers;
    std::int64_t position; // where the play head stands afterwards
    bool consumed;
};

const int kRight = juce::KeyPress::rightKey;
const int kLeft = juce::KeyPress::leftKey;
constexpr int kShift = juce::ModifierKeys::shiftModifier;
constexpr int kAlt = juce::ModifierKeys::altModifier;

class MainViewKeysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        nr::test::Look();
        nr::SetProgramKind(nr::ProgramKind::Plugin); // no audio device
        (void)nr::test::UseFreshIdeasRoot();
        controller = std::make_unique<nr::NRController>(std::make_unique<nr::CloudSync>());
        nr::AudioFormat format;
        format.sampleRate = 44100.0;
        format.blockSize = 512;
        format.inputChannels.setRange(0, 2, true);
        format.outputChannels.setRange(0, 2, true);
        ASSERT_EQ(controller->GetEngine()->SetAudioFormat(format), nr::kResult_Success);
        ASSERT_EQ(controller->CreateOrLoadModel("", false, juce::Uuid::null(), false), nr::kResult_Success);
        int track = -1;
        ASSERT_EQ(controller->AddTrack(&track), nr::kResult_Success);
        const juce::File wav = folder / "three seconds.wav";
        ASSERT_TRUE(nr::test::WriteWav(wav, 2, kAudioEnd, 44100.0, [](int, std::int64_t) { return 0.25f; }));
        ASSERT_EQ(controller->ImportAudioFile(track, wav.getFullPathName().toStdString(), true, 0),
                  nr::kResult_Success);
        ASSERT_TRUE(controller->WaitForImports(20000)); // a copied import is placed once its job has ended
        view = std::make_unique<MainContentComponent>();
        view->setSize(1024, 768);
        controller->SetMainComponent(view.get());
        transport = controller->GetEngine()->GetTransport();
    }
    void TearDown() override
    {
        if (controller != nullptr)
        {
            controller->SetMainComponent(nullptr);
            controller->Shutdown(false);
        }
        view.reset();
        controller.reset();
        nr::test::PumpPending();
        nr::SetProgramKind(nr::ProgramKind::Standalone);
    }
    /** Presses the keys in turn; after each, the play head must stand where the case says, and the key must be
        consumed or passed on as it says. */
    void PressInTurn(const std::vector<KeyCase>& cases)
    {
        for (std::size_t i = 0; i < cases.size(); ++i)
        {
            const bool consumed =
                view->keyPressed(juce::KeyPress(cases[i].key, juce::ModifierKeys(cases[i].modifiers), 0));
            EXPECT_EQ(transport->GetLocateTime(false).int64(), cases[i].position) << "key " << i;
            EXPECT_EQ(consumed, cases[i].consumed) << "key " << i;
        }
    }

    nr::test::TempFolder folder;
    std::unique_ptr<nr::NRController> controller;
    std::unique_ptr<MainContentComponent> view;
    nr::ITransport* transport = nullptr;
};

TEST_F(MainViewKeysTest, WithoutSnappingTheArrowsStepAndAltRightGoesToTheEndOfTheAudio)
{
    controller->SetSnapMode(0, false);
    PressInTurn({{kRight, 0, 2000, false},
                 {kRight, kShift, 5500, false},
                 {kLeft, 0, 3500, false},
                 {kRight, kAlt, kAudioEnd, true},
                 {kRight, 0, kAudioEnd, false}, // never past the end of the audio
                 {kLeft, kShift, kAudioEnd - 3500, false},
                 {kLeft, kAlt, 0, true},
                 {kLeft, 0, 0, false}});
}

TEST_F(MainViewKeysTest, SnappedToTheBeatTheArrowsGoFromBeatToBeat)
{
    ASSERT_EQ(controller->GetSnapMode(), 1) << "a new idea snaps to the beat";
    PressInTurn({{kRight, 0, kBeat[1], false},
                 {kRight, 0, kBeat[2], false},
                 {kRight, kShift, kBeat[3], false},
                 {kLeft, 0, kBeat[2], false},
                 {kRight, kAlt, kBeat[5], true}, // the end of the audio (4.75 beats), snapped
                 {kLeft, 0, kBeat[4], false},
                 {kLeft, kAlt, 0, true},
                 {kLeft, 0, 0, false}});
}

} // namespace
