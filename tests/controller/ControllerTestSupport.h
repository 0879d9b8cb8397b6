#pragma once

#include "../engine/SoftwareDevice.h"
#include "FakeMainView.h"
#include "MessageLoop.h"
#include "NullCloudSync.h"
#include "TestSupport.h"
#include "controller/NRController.h"
#include "engine/AudioRecorderSource.h"
#include "engine/DeviceManager.h"
#include "engine/Engine.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "model/Track.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nr::test
{

using nr::Config;

/** Delivers what is already posted: turns the loop for 20 ms, and on until a call posted on entry has come
    through (the queue is first in, first out), however long a machine short of CPU takes (at most 20 s). */
inline void PumpPending()
{
    auto through = std::make_shared<std::atomic<bool>>(false);
    const bool posted = juce::MessageManager::callAsync([through] { *through = true; });
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    if (posted)
        (void)PumpUntil([&] { return through->load(); }, 20000);
}

/** A cloud client whose idea-id query answers a set code and ids, and that records the syncs asked for. */
class QueryCloud : public NullCloudSync
{
public:
    Result GetCloudIdeaUuids(std::int64_t, std::set<std::string>& ids) override
    {
        ids = changed;
        return code;
    }
    Result SyncIdeasWithCloud(const juce::Uuid&, bool, bool, std::int64_t) override
    {
        ++syncs;
        return kResult_Success;
    }

    Result code = kResult_Success;
    std::set<std::string> changed;
    int syncs = 0;
};

/** The host-style format every controller test gives its engine: 44.1 kHz, stereo in and out. */
inline void PrepareEngine(NRController& controller, double rate = 44100.0, int block = 512)
{
    AudioFormat format;
    format.sampleRate = rate;
    format.blockSize = block;
    format.inputChannels.setRange(0, 2, true);
    format.outputChannels.setRange(0, 2, true);
    auto* engine = controller.GetEngine();
    ASSERT_EQ(engine->SetAudioFormat(format), kResult_Success);
    ASSERT_EQ(engine->Start(), kResult_Success);
}

/** Writes seconds of a 440 Hz sine at half scale as a 16-bit stereo WAV file. */
inline juce::File WriteSineWav(const juce::File& file, double seconds, double rate = 44100.0)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::FileOutputStream> stream(file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, 16, {}, 0));
    if (writer == nullptr)
        return {};
    (void)stream.release();
    const int n = int(seconds * rate);
    juce::AudioBuffer<float> data(2, n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            data.setSample(c, i, float(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate)));
    writer->writeFromAudioSampleBuffer(data, 0, n);
    return file;
}

/** Plays a 440 Hz sine at half scale into controller's engine as a host's stereo blocks of 512 samples until fed
    (the samples played so far, which it counts on) reaches count; each block waits for the take's writer to keep
    up, as a real-time host leaves it time to. The newest samples stay held on the audio thread (so that a repeated
    cycle can write over them): the writer can only catch up with what lies before them. */
inline void FeedSine(NRController& controller, AudioRecorderSource& recorder, double rate, std::int64_t& fed,
                     std::int64_t count)
{
    constexpr int kBlock = 512;
    juce::AudioBuffer<float> input(2, kBlock), output(2, kBlock);
    const std::int64_t held = std::max(std::int64_t(rate * AudioRecorderSource::kRewindSeconds) + kBlock,
                                       std::int64_t(AudioRecorderSource::kRewindBlocks + 1) * kBlock);
    while (fed < count)
    {
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                return recorder.GetRecordedSamples() - recorder.GetWrittenSamples() <=
                       held + AudioRecorderSource::kFifoSamples / 2;
            }));
        for (int i = 0; i < kBlock; ++i)
            for (int c = 0; c < 2; ++c)
                input.setSample(
                    c, i,
                    float(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * double(fed + i) / rate)));
        output.clear();
        ASSERT_EQ(controller.GetEngine()->ProcessBlock(input, output), kResult_Success);
        fed += kBlock;
    }
}

/** A named pipe that nobody writes to: opening it for reading waits for a writer. When it goes, whatever still
    waits in such an open is let go (a writer opens it and closes it at once, the reader reads its end), so a
    test that finds a reader stuck there still ends. */
class NamedPipe
{
public:
    explicit NamedPipe(const juce::File& file) : path(file.getFullPathName().toStdString())
    {
        made = ::mkfifo(path.c_str(), 0600) == 0;
    }
    ~NamedPipe()
    {
        LetReadersGo();
        ::unlink(path.c_str());
    }
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    bool Made() const { return made; }
    /** Opens and closes the writing end while a reader waits (a failed open: nobody waits). */
    void LetReadersGo()
    {
        for (int i = 0; i < 16; ++i)
        {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                return;
            ::close(fd);
            std::this_thread::yield();
        }
    }

private:
    std::string path;
    bool made = false;
};

/** The standalone program's audio as its start-up leaves it: the process's device manager running on the
    software device with two inputs; null when it does not start. */
inline IDeviceManager* StartSoftwareDevices()
{
    auto* devices = DeviceManager::GetInstance();
    UseSoftwareDevices(devices->GetJuceDeviceManager());
    if (devices->Initialize(2) != kResult_Success)
        return nullptr;
    (void)devices->Start();
    return devices;
}

/** The settings store opened for a test that has no controller (a controller opens it itself), and closed again
    at its end when it opened it: a store left open would keep what later tests set beyond their controllers. */
class SettingsOpenForTest
{
public:
    SettingsOpenForTest() : opened(!Config().IsOpen())
    {
        if (opened)
            Config().Initialize();
    }
    ~SettingsOpenForTest()
    {
        if (opened)
            Config().Finalize();
    }

    SettingsOpenForTest(const SettingsOpenForTest&) = delete;
    SettingsOpenForTest& operator=(const SettingsOpenForTest&) = delete;

private:
    const bool opened;
};

/** The saved audio device set-up as a test found it, put back at its end: a standalone controller with a cloud
    client opens the system's device at start-up and saves its set-up when it closes it, which later tests on
    the software device would otherwise open instead. */
class DeviceSetupKept
{
public:
    DeviceSetupKept() : file(DeviceManager::GetDeviceConfigFile()), existed(file.existsAsFile())
    {
        if (existed)
            (void)file.loadFileAsData(content);
    }
    ~DeviceSetupKept()
    {
        if (existed)
            (void)file.replaceWithData(content.getData(), content.getSize());
        else
            (void)file.deleteFile();
    }

    DeviceSetupKept(const DeviceSetupKept&) = delete;
    DeviceSetupKept& operator=(const DeviceSetupKept&) = delete;

private:
    const juce::File file;
    const bool existed;
    juce::MemoryBlock content;
};

/** Closes what StartSoftwareDevices opened, as the last controller's end does. */
inline void StopSoftwareDevices(IDeviceManager* devices)
{
    if (devices == nullptr)
        return;
    (void)devices->Stop();
    (void)devices->Finalize();
}

/** A controller without cloud client, started, with the host's kind of audio entry (no device manager). */
class ControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetProgramKind(ProgramKind::Plugin);
        controller = std::make_unique<NRController>(0, 0, false);
        Config().SetRecordingExtension(".flac");
    }
    void TearDown() override
    {
        if (controller != nullptr)
            controller->SetMainComponent(nullptr);
        controller.reset();
        PumpPending();
        SetProgramKind(ProgramKind::Standalone);
    }

    NRDocument* Document() { return controller->GetDocument(); }
    Idea* OpenIdea() { return Document() != nullptr ? Document()->GetIdea() : nullptr; }
    ITransport* Transport() { return controller->GetEngine()->GetTransport(); }
    ITimeManager* TimeManager() { return controller->GetEngine()->GetTimeManager(); }
    std::int64_t Position()
    {
        std::int64_t position = -1;
        (void)Transport()->GetPosition(&position);
        return position;
    }

    std::unique_ptr<NRController> controller;
    FakeMainView view;
};

} // namespace nr::test
