#pragma once

#include "../ProcessorTestSupport.h"
#include "AudioFileSupport.h"
#include "StubController.h"
#include "TestSupport.h"

#include "engine/Engine.h"
#include "engine/ProcessorGraph.h"
#include "engine/clips/AudioClip.h"
#include "foundation/basics/ProgramKind.h"
#include "interfaces/ITimeManager.h"

#include <gtest/gtest.h>

#include <functional>

namespace nr::test
{

/** An initialised engine at a chosen rate (its time manager converts at that rate) and an audio folder. */
class ClipFixture : public ::testing::Test
{
protected:
    void SetUp() override { StartEngine(44100.0); }
    void TearDown() override
    {
        if (engine.IsInitialized())
            engine.Finalize();
        SetProgramKind(ProgramKind::Standalone);
    }

    void StartEngine(double rate, int outputChannels = 2)
    {
        if (engine.IsInitialized())
            engine.Finalize();
        SetProgramKind(ProgramKind::Plugin);
        engine.SetController(&controller);
        auto format = StereoFormat(512, rate);
        format.outputChannels.clear();
        format.outputChannels.setRange(0, outputChannels, true);
        engine.SetAudioFormat(format);
        ASSERT_EQ(engine.Initialize(&graph), kResult_Success);
    }

    /** A clip of a new WAV file in the audio folder whose sample i of channel c is value(c, i); the clip has
        the file's full path and its reader, without peaks. */
    AudioClip MakeClip(
        const juce::String& name, std::int64_t length, double rate = 44100.0, int channels = 1,
        std::function<float(int, std::int64_t)> value = [](int, std::int64_t) { return 0.5f; })
    {
        const auto file = folder / name;
        EXPECT_TRUE(WriteWav(file, channels, length, rate, value));
        AudioClip clip(&engine);
        clip.SetFileName(file.getFullPathName().toStdString());
        clip.SetAudioReader(OpenReader(file), false);
        return clip;
    }

    double Seconds(const Time& t) { return engine.GetTimeManager()->ToSeconds(t).float64(); }

    Engine engine;
    StubController controller{&engine};
    ProcessorGraph graph;
    TempFolder folder;
};

} // namespace nr::test
