/*
 * Drives the reverb through its parameters and presets, then reads back either the settings it
 * derived from them or the audio it changed. A value set on a parameter does not reach those
 * settings by itself, so the tests call TakeParameters before they look at GetReverbParameters;
 * checks on the parameters themselves need no such step. The rendering tests process buffers in
 * place and compare the result with a copy of the input or with a second reverb prepared the same
 * way.
 */
#include "DspTestSupport.h"
#include "dsp/EffectParameters.h"

#include "dsp/FbxReverb.h"

#include <gtest/gtest.h>

using namespace nr;
using nr::test::FindParameter;
using nr::test::RunBlock;

namespace
{

namespace RP = ReverbParameter;

} // namespace

TEST(FbxReverb, ParametersAndTheSettingsTheyReach)
{
    FbxReverb reverb;
    nr::test::ExpectParameters(reverb, 1,
                               {{RP::kActive, "Reverb Active", 0, 1, 0, 1},
                                {RP::kDry, "Dry", -64, 0, 0, 0},
                                {RP::kWet, "Wet", -64, 12, 0, 0},
                                {RP::kLowFreq, "Low Freq", 30, 800, 120, 0},
                                {RP::kHighFreq, "High Freq", 250, 5300, 1000, 0},
                                {RP::kRoomSize, "Room Size", 0, 1, 0.5, 0},
                                {RP::kRoomEcho, "Room Echo", 0, 1, 0.5, 0}});

    auto s = reverb.GetReverbParameters();
    EXPECT_EQ(s.roomSize, 0.5f);
    EXPECT_EQ(s.damping, 0.5f);
    // The wet level is the value's place in its range -64..12: the default 0 gives (0 + 64) / 76,
    // about 0.842.
    EXPECT_FLOAT_EQ(s.wetLevel, 64.0f / 76.0f);
    EXPECT_EQ(s.dryLevel, 0.5f);
    EXPECT_EQ(s.width, 0.5f);
    EXPECT_LT(s.freezeMode, 0.5f);

    FindParameter(reverb, RP::kWet)->SetValue(-64.0, false);
    nr::test::TakeParameters(reverb);
    EXPECT_EQ(reverb.GetReverbParameters().wetLevel, 0.0f);
    FindParameter(reverb, RP::kWet)->SetValue(12.0, false);
    FindParameter(reverb, RP::kRoomEcho)->SetValue(0.8, false);
    nr::test::TakeParameters(reverb);
    EXPECT_EQ(reverb.GetReverbParameters().wetLevel, 1.0f);
    // Room Echo reaches the damping inverted: 1 - 0.8 = 0.2, so more echo means less damping.
    EXPECT_FLOAT_EQ(reverb.GetReverbParameters().damping, 0.2f);

    AudioFormat format;
    format.sampleRate = 48000;
    reverb.SetAudioFormat(format);
    AudioFormat out;
    reverb.GetAudioFormat(out);
    EXPECT_EQ(out.sampleRate, 44100.0); // the copy keeps its construction values
}

TEST(FbxReverb, PresetsSetTheRoomAndOffKeepsIt)
{
    FbxReverb reverb;
    EXPECT_EQ(reverb.SelectPreset("Plate"), kResult_Success);
    EXPECT_EQ(FindParameter(reverb, RP::kActive)->GetValue(), 1.0);
    EXPECT_EQ(FindParameter(reverb, RP::kRoomSize)->GetValue(), 0.4);
    EXPECT_EQ(FindParameter(reverb, RP::kRoomEcho)->GetValue(), 0.95);
    nr::test::TakeParameters(reverb);
    EXPECT_FLOAT_EQ(reverb.GetReverbParameters().roomSize, 0.4f);
    // Again 1 - 0.95 = 0.05, but the float subtraction leaves a small rounding error, hence the
    // tolerance.
    EXPECT_NEAR(reverb.GetReverbParameters().damping, 0.05f, 1e-6);

    struct Case
    {
        const char* name;
        double size, echo;
    };
    // "Room" has to come last, because the check after "Off" expects its room size of 0.1 to be
    // still in place.
    for (const Case& c : {Case{"Hall", 0.8, 0.25}, Case{"Room", 0.1, 0.1}})
    {
        reverb.SelectPreset(c.name);
        EXPECT_EQ(FindParameter(reverb, RP::kRoomSize)->GetValue(), c.size);
        EXPECT_EQ(FindParameter(reverb, RP::kRoomEcho)->GetValue(), c.echo);
    }

    EXPECT_EQ(reverb.SelectPreset("Off"), kResult_Success);
    EXPECT_EQ(FindParameter(reverb, RP::kActive)->GetValue(), 0.0);
    EXPECT_EQ(FindParameter(reverb, RP::kRoomSize)->GetValue(), 0.1);
    // Preset names are matched with their case, and an unknown one is reported as not found.
    EXPECT_EQ(reverb.SelectPreset("hall"), kResult_NotFound);

    FindParameter(reverb, RP::kRoomSize)->SetValue(0.7, false);
    EXPECT_EQ(reverb.ResetToDefaults(), kResult_Success);
    // The reset writes a wet value of 0.5, which differs from the declared default of 0, and
    // leaves the room size at the 0.7 set just before.
    EXPECT_EQ(FindParameter(reverb, RP::kWet)->GetValue(), 0.5);
    EXPECT_EQ(FindParameter(reverb, RP::kRoomSize)->GetValue(), 0.7);
    std::string name;
    reverb.GetPreset(name);
    EXPECT_EQ(name, "Off");
}

TEST(FbxReverb, UnusedParametersDoNotChangeTheSound)
{
    auto render = [](bool touchUnused)
    {
        FbxReverb reverb;
        // A new reverb is inactive, so a preset must switch it on; otherwise both renders could
        // match simply because nothing was processed.
        reverb.SelectPreset("Hall");
        if (touchUnused)
        {
            FindParameter(reverb, RP::kDry)->SetValue(-30.0, false);
            FindParameter(reverb, RP::kLowFreq)->SetValue(700.0, false);
            FindParameter(reverb, RP::kHighFreq)->SetValue(300.0, false);
        }
        auto buffer = nr::test::Sine(2, 1024, 0.5f, 300.0, 44100.0);
        RunBlock(reverb, buffer, nr::test::kRenderPass); // the tail runs on in silent blocks too
        return buffer;
    };
    const auto a = render(false);
    const auto b = render(true);
    EXPECT_TRUE(nr::test::SameChannel(a, b, 0));
    EXPECT_TRUE(nr::test::SameChannel(a, b, 1));
}

TEST(FbxReverb, MonoStereoAndWiderBuffers)
{
    FbxReverb mono, stereo;
    mono.SelectPreset("Room");
    stereo.SelectPreset("Room");
    auto m = nr::test::Sine(1, 512, 0.5f, 300.0, 44100.0);
    auto s = nr::test::Sine(4, 512, 0.5f, 300.0, 44100.0);
    const auto original = s;
    RunBlock(mono, m);
    RunBlock(stereo, s);
    // Channels 0 and 1 are reverberated, while further channels must come out as they went in.
    EXPECT_FALSE(nr::test::SameChannel(s, original, 0));
    EXPECT_FALSE(nr::test::SameChannel(s, original, 1));
    EXPECT_TRUE(nr::test::SameChannel(s, original, 2));
    EXPECT_TRUE(nr::test::SameChannel(s, original, 3));
    EXPECT_TRUE(nr::test::AllFinite(m));

    juce::AudioBuffer<float> empty(0, 512);
    RunBlock(stereo, empty); // nothing to do, nothing to crash
}
