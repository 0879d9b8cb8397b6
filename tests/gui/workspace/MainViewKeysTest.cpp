// The arrow keys of the main view over the real controller and engine: an idea with three seconds of audio
// on its first track, the transport stopped, as a user meets it.
#include "RealControllerTest.h"

#include "interfaces/ITransport.h"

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

class MainViewKeysTest : public nr::test::RealControllerTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RealControllerTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(
            AddImportedTrack("three seconds.wav", kAudioEnd, [](int, std::int64_t) { return 0.25f; }));
        ShowView(1024, 768);
        transport = controller->GetEngine()->GetTransport();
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
