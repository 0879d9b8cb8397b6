/*
 * Drives the device manager singleton through a software audio device, so that blocks and device
 * errors happen when a test asks for them. The fixture puts the software devices in place, a test
 * calls Initialize and usually Start, and recording listeners note what the manager passes on to
 * them. The manager and its set-up file are shared by the tests of this program: the fixture
 * deletes the file on both sides of a test, and a listener has to be removed before it goes out of
 * scope. For the slow-disk test a hook holds up the sync of the set-up file until a flag is
 * lowered.
 */
#include "engine/DeviceManager.h"

#include "SettingsSyncHold.h" // this test program's fsync: one held write below
#include "SoftwareDevice.h"
#include "TestSupport.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace nr
{
namespace
{

// Keeps what it is told in plain members without a lock, so they may be read only on the pumping
// thread or once no further block can reach the listener. The -1 channel counts mean that no block
// has come yet.
struct RecordingListener : IDeviceManager::Listener
{
    void DeviceFlagChanged(bool value) override { flags.push_back(value); }
    void DeviceStarting(IDeviceManager*) override { ++starts; }
    void DeviceStopped() override { ++stops; }
    void AudioDeviceIOCallback(juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out) override
    {
        ++blocks;
        inputChannels = in.getNumChannels();
        // Reads the last sample of channel 0, which a block passed on too short would not deliver.
        // An empty block gives -1; a block with samples needs at least one input channel.
        firstInput = in.getNumSamples() > 0 ? in.getSample(0, in.getNumSamples() - 1) : -1.0f;
        outputChannels = out.getNumChannels();
        // Has to be measured before the fill below, which would otherwise be what it sees. A block
        // without output channels counts as silent.
        outputWasSilent = out.getNumChannels() == 0 || out.getMagnitude(0, out.getNumSamples()) == 0.0f;
        if (order != nullptr)
            order->push_back(this);
        // Every listener overwrites the whole output with its own value, so the value left after a
        // block tells which listener was called last.
        for (int c = 0; c < out.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill(out.getWritePointer(c), writeValue, out.getNumSamples());
    }

    std::vector<bool> flags;
    int starts = 0, stops = 0, blocks = 0, inputChannels = -1, outputChannels = -1;
    float firstInput = 0.0f, writeValue = 0.25f;
    bool outputWasSilent = false;
    // Not owned. Listeners given the same vector append themselves to it, which yields the call
    // order across them.
    std::vector<RecordingListener*>* order = nullptr;
};

class DeviceManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = DeviceManager::GetInstance();
        // Comes before any Initialize, so that the device opened by default is the software one
        // and not the machine's hardware.
        test::UseSoftwareDevices(manager->GetJuceDeviceManager());
        // Initialize restores a saved set-up, so a leftover file would change the defaults the
        // tests expect.
        DeviceManager::GetDeviceConfigFile().deleteFile();
    }
    void TearDown() override
    {
        // Finalize may itself write the set-up file, so the file is deleted after it and not
        // before.
        manager->Finalize();
        DeviceManager::GetDeviceConfigFile().deleteFile();
    }

    IDeviceManager* manager = nullptr;
};

// No setter or selection is called here, so the set-up in use is a default and not a choice. That
// is why Finalize leaves no file and a save answers kResult_NotFound.
TEST_F(DeviceManagerTest, WithoutSavedSetupOpensDefaultsAndSavesNothing)
{
    ASSERT_EQ(manager->Initialize(1), kResult_Success);
    ASSERT_EQ(manager->Start(), kResult_Success);
    EXPECT_TRUE(manager->IsRunning());
    EXPECT_EQ(manager->GetSelectedAudioDevice(false), "Software Device");
    EXPECT_EQ(manager->GetSelectedAudioDevice(true), "Software Device");

    AudioFormat format;
    manager->GetAudioFormat(format);
    EXPECT_EQ(format.sampleRate, 44100.0);
    EXPECT_EQ(format.blockSize, 512);
    EXPECT_EQ(format.inputChannels.countNumberOfSetBits(), 1);
    EXPECT_EQ(format.outputChannels.countNumberOfSetBits(), 2);

    EXPECT_EQ(manager->Finalize(), kResult_Success);
    EXPECT_FALSE(manager->IsRunning());
    EXPECT_FALSE(DeviceManager::GetDeviceConfigFile().exists());
    EXPECT_EQ(manager->SaveDeviceConfig(), kResult_NotFound);
}

TEST_F(DeviceManagerTest, BlocksReachListenersLastAddedFirst)
{
    ASSERT_EQ(manager->Initialize(1), kResult_Success);
    manager->Start();
    std::vector<RecordingListener*> order;
    RecordingListener first, second;
    // Both listeners write to one vector, so it shows their order relative to each other within a
    // block.
    first.order = second.order = &order;
    first.writeValue = 0.5f;
    second.writeValue = 0.125f;
    manager->AddListener(&first);
    manager->AddListener(&second);
    manager->AddListener(&first); // present already: listed once, but told again that the device runs
    // Each AddListener on a running device reports a start, even for a listener already in the
    // list: two calls for the first, one for the second.
    EXPECT_EQ(first.starts, 2);
    EXPECT_EQ(second.starts, 1);

    auto* device = test::SoftwareDevice::Current();
    ASSERT_NE(device, nullptr);
    juce::AudioBuffer<float> out;
    device->Pump(256, 0.75f, out);

    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], &second);
    EXPECT_EQ(order[1], &first);
    EXPECT_EQ(second.inputChannels, 1);
    EXPECT_EQ(second.firstInput, 0.75f);
    EXPECT_EQ(second.outputChannels, 2);
    EXPECT_TRUE(second.outputWasSilent);    // cleared before the first listener
    EXPECT_EQ(out.getSample(1, 255), 0.5f); // the last listener called wrote last

    juce::AudioBuffer<float> view;
    // The input of the block just pumped can still be read after the listeners have returned.
    manager->GetAudioBuffer(view, true);
    EXPECT_EQ(view.getNumChannels(), 1);
    EXPECT_EQ(view.getSample(0, 0), 0.75f);

    manager->RemoveListener(&second);
    order.clear();
    device->Pump(256, 0.0f, out);
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(order[0], &first);

    manager->Stop();
    EXPECT_EQ(first.stops, 1);
    EXPECT_FALSE(manager->IsRunning());
    manager->RemoveListener(&first);
}

// Follows one rate change from the setter, through the immediate restart and the explicit Start,
// to the file and back. The device's rate and the stored format differ in between, so both are
// checked at each stage.
TEST_F(DeviceManagerTest, SetterRestartsWithOldSetupAndAppliesAtNextStart)
{
    ASSERT_EQ(manager->Initialize(1), kResult_Success);
    manager->Start();
    RecordingListener listener;
    manager->AddListener(&listener);

    manager->SetSampleRate(48000.0);
    EXPECT_TRUE(manager->IsRunning());
    EXPECT_EQ(listener.stops, 1);
    EXPECT_EQ(listener.starts, 2); // closed and opened again at once
    EXPECT_EQ(test::SoftwareDevice::Current()->getCurrentSampleRate(), 44100.0);
    AudioFormat format;
    manager->GetAudioFormat(format);
    EXPECT_EQ(format.sampleRate, 48000.0); // the stored set-up, applied by the next Start

    // Start on a manager that is already running opens the device again, now with the stored
    // 48000.
    manager->Start();
    EXPECT_EQ(test::SoftwareDevice::Current()->getCurrentSampleRate(), 48000.0);
    manager->GetAudioFormat(format);
    EXPECT_EQ(format.sampleRate, 48000.0);
    manager->RemoveListener(&listener);

    // The chosen set-up is remembered and written at Finalize; the next Initialize restores it.
    manager->Finalize();
    const auto file = DeviceManager::GetDeviceConfigFile();
    EXPECT_EQ(file.getFileName(), "NRDeviceConfig.xml");
    EXPECT_EQ(file.getParentDirectory().getFullPathName().toStdString(), Config().GetDataFolder(true));
    auto saved = juce::XmlDocument::parse(file);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getTagName(), "DEVICESETUP");
    EXPECT_EQ(saved->getStringAttribute("deviceType"), "Software");
    EXPECT_EQ(saved->getDoubleAttribute("audioDeviceRate"), 48000.0);
    // The parser would accept a file without an XML declaration, so the raw text is checked for
    // it.
    EXPECT_TRUE(DeviceManager::GetDeviceConfigFile().loadFileAsString().startsWith("<?xml"));

    // No setter is called in this second run; without the restored set-up the rate would be the
    // default 44100.
    ASSERT_EQ(manager->Initialize(1), kResult_Success);
    manager->Start();
    EXPECT_EQ(test::SoftwareDevice::Current()->getCurrentSampleRate(), 48000.0);
}

// Atomic because the test thread changes it while the thread doing the write polls it.
std::atomic<bool> gDeviceConfigSyncHeld{false};

/** Holds a sync of the set-up file's temporary file while gDeviceConfigSyncHeld is set (60 s at most). */
void HoldDeviceConfigSync(int fd)
{
    // readlink adds no terminating zero. The array starts zeroed and one byte is kept back, so the
    // path ends properly even when it is cut off.
    char path[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // Syncs of other files return at once. Part of the name is enough, because the temporary file
    // carries a suffix after it.
    if (::readlink(link.c_str(), path, sizeof(path) - 1) <= 0 || std::strstr(path, "NRDeviceConfig") == nullptr)
        return;
    // The deadline lets the writing thread go even if the test ends early and never lowers the
    // flag.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (gDeviceConfigSyncHeld.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(DeviceManagerTest, ASetUpWriteTheDiskHoldsUpEndsTheCallWithinItsBoundAndTheFileIsNeverLeftHalf)
{
    const auto file = DeviceManager::GetDeviceConfigFile();
    // Parses the file anew at each call. A missing or half-written file gives -1, which cannot
    // pass for a saved rate.
    const auto savedRate = [&file]
    {
        const auto saved = juce::XmlDocument::parse(file);
        return saved == nullptr ? -1.0 : saved->getDoubleAttribute("audioDeviceRate");
    };
    // What a write held up at the last quit left: its temporary file goes at the next start, nothing else does.
    const auto stale = file.getSiblingFile("NRDeviceConfig_temp5eed.xml");
    // Begins like the set-up file but lacks the "_temp" part, so it shows that the clean-up does
    // not go by the common prefix alone.
    const auto other = file.getSiblingFile("NRDeviceConfig notes.xml");
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    // Cut off inside an attribute, as an interrupted write would leave it.
    ASSERT_TRUE(stale.replaceWithText("<DEVICESETUP audioDeviceRate=\"44"));
    ASSERT_TRUE(other.replaceWithText("kept"));
    ASSERT_EQ(manager->Initialize(1), kResult_Success);
    EXPECT_FALSE(stale.exists());
    EXPECT_TRUE(other.deleteFile());
    manager->Start();
    manager->SetSampleRate(48000.0);
    manager->Start(); // the rate set is the set-up chosen
    ASSERT_EQ(manager->SaveDeviceConfig(), kResult_Success);
    ASSERT_EQ(savedRate(), 48000.0);

    // The disk holds the next write: the call (the options screen's close, the quit) ends within its bound and
    // the file on disk is the last one written, whole, until the new one lands.
    manager->SetSampleRate(44100.0);
    manager->Start();
    // The hook and the flag must both be set before the save, since the hook runs from within that
    // write's sync.
    test::SettingsSyncHold::OtherHold() = &HoldDeviceConfigSync;
    gDeviceConfigSyncHeld = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(manager->SaveDeviceConfig(), kResult_Busy);
    // The bound is the manager's own wait, converted from milliseconds, plus 3 s of slack for a
    // loaded machine.
    EXPECT_LT(SecondsSince(start), DeviceManager::kConfigWriteWaitMs / 1000.0 + 3.0); // far below the 60 s hold
    // kResult_Busy ends only the call: the write stays pending and finishes once the sync is let
    // go.
    EXPECT_TRUE(DeviceManager::IsWritingConfig());
    EXPECT_EQ(savedRate(), 48000.0);
    gDeviceConfigSyncHeld = false;
    const auto released = std::chrono::steady_clock::now();
    while (DeviceManager::IsWritingConfig() && SecondsSince(released) < 10.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Removed after the wait, when the held write should be done with it, so that later syncs run
    // without the hook.
    test::SettingsSyncHold::OtherHold() = nullptr;
    EXPECT_FALSE(DeviceManager::IsWritingConfig());
    EXPECT_EQ(savedRate(), 44100.0);

    // A write that cannot be made is told, and leaves what stands where the file goes as it was.
    ASSERT_TRUE(file.deleteFile());
    // Creating the child turns the file's path into a folder with something in it, which a
    // finished temporary file cannot replace.
    ASSERT_TRUE(file.getChildFile("kept").create());
    EXPECT_EQ(manager->SaveDeviceConfig(), kResult_Error);
    EXPECT_TRUE(file.getChildFile("kept").existsAsFile());
    // The fixture's deleteFile does not remove a folder that has contents, so this one must go
    // here or it would stand in the way of later tests.
    ASSERT_TRUE(file.deleteRecursively());
}

TEST_F(DeviceManagerTest, SavedSetupRootIsComparedIgnoringCase)
{
    struct Case
    {
        const char* text;
        // 48000 means the text was taken as a saved set-up, 44100 that it was passed over for the
        // defaults. The second case carries a valid rate under another root, so only the root's
        // name can reject it.
        double expectedRate;
    };
    const Case cases[] = {
        {"<devicesetup deviceType=\"Software\" audioOutputDeviceName=\"Software Device\" "
         "audioInputDeviceName=\"Software Device\" audioDeviceRate=\"48000\"/>",
         48000.0},
        {"<OTHER audioDeviceRate=\"48000\"/>", 44100.0},
        {"not xml at all", 44100.0},
    };
    for (const auto& c : cases)
    {
        DeviceManager::GetDeviceConfigFile().getParentDirectory().createDirectory();
        ASSERT_TRUE(DeviceManager::GetDeviceConfigFile().replaceWithText(c.text));
        ASSERT_EQ(manager->Initialize(1), kResult_Success) << c.text;
        manager->Start();
        ASSERT_NE(test::SoftwareDevice::Current(), nullptr);
        EXPECT_EQ(test::SoftwareDevice::Current()->getCurrentSampleRate(), c.expectedRate) << c.text;
        // Ends this case's run, so that the next Initialize reads the next text.
        manager->Finalize();
        DeviceManager::GetDeviceConfigFile().deleteFile();
    }
}

TEST_F(DeviceManagerTest, EnumeratesTypesAndDevices)
{
    ASSERT_EQ(manager->Initialize(1), kResult_Success);
    // The two lists are filled differently: cores are appended to what the vector holds, while
    // devices replace it. The entries put in beforehand show which happens.
    std::vector<std::string> cores{"kept"};
    EXPECT_EQ(manager->EnumerateAvailableCores(cores), kResult_Success);
    ASSERT_GE(cores.size(), 2u);
    EXPECT_EQ(cores[0], "kept");
    EXPECT_NE(std::find(cores.begin(), cores.end(), "Software"), cores.end());

    std::vector<std::string> devices{"dropped"};
    EXPECT_EQ(manager->EnumerateAudioDevices(devices, false), kResult_Success);
    EXPECT_EQ(devices, std::vector<std::string>{"Software Device"});
    std::string name;
    manager->GetDefaultAudioDevice(name, true);
    EXPECT_EQ(name, "Software Device");

    // Choosing the type by name is the user's choice: it is remembered and saved.
    const std::string software = "Software";
    EXPECT_EQ(manager->SelectCore(&software), kResult_Success);
    manager->Start();
    EXPECT_TRUE(manager->IsRunning());
    // The first test opens the same software type by default and gets kResult_NotFound here;
    // selecting it by name is what makes it savable.
    EXPECT_EQ(manager->SaveDeviceConfig(), kResult_Success);
    auto saved = juce::XmlDocument::parse(DeviceManager::GetDeviceConfigFile());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getStringAttribute("deviceType"), "Software");
}

TEST_F(DeviceManagerTest, DeviceFlagFollowsErrorsAndSetter)
{
    ASSERT_EQ(manager->Initialize(1), kResult_Success);
    manager->Start();
    // Lowered before the listener is added, so the error below is a real change and the recorded
    // flags start empty.
    manager->SetDeviceFlag(false);
    RecordingListener listener;
    manager->AddListener(&listener);

    test::SoftwareDevice::Current()->ReportError("glitch");
    EXPECT_TRUE(manager->GetDeviceFlag());
    test::SoftwareDevice::Current()->ReportError("again"); // unchanged: nobody told
    manager->SetDeviceFlag(false);
    manager->SetDeviceFlag(false);
    // Four calls follow the AddListener, but only two change the value: the first error raises it
    // and the first setter lowers it.
    EXPECT_EQ(listener.flags, (std::vector<bool>{true, false}));
    manager->RemoveListener(&listener);
}

TEST_F(DeviceManagerTest, OutputlessBlockGivesEmptyOutput)
{
    ASSERT_EQ(manager->Initialize(1), kResult_Success);
    RecordingListener listener;
    manager->AddListener(&listener);
    // The block callback belongs to the concrete class and not to IDeviceManager. Calling it
    // directly allows a block without outputs, and no Start is needed.
    auto* callback = dynamic_cast<DeviceManager*>(manager);
    ASSERT_NE(callback, nullptr);
    const float in[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    const float* ins[1] = {in};
    // One input, no outputs and four samples. The listener must get a buffer with zero channels
    // and not one built on the null pointer.
    callback->audioDeviceIOCallbackWithContext(ins, 1, nullptr, 0, 4, {});
    EXPECT_EQ(listener.blocks, 1);
    EXPECT_EQ(listener.outputChannels, 0);
    EXPECT_EQ(listener.firstInput, 0.5f);
    manager->RemoveListener(&listener);
}

TEST_F(DeviceManagerTest, ListenersChangeSafelyWhileTheDeviceRuns)
{
    // The device thread walks the listeners while this thread adds and removes (and destroys) them; a
    // removed listener must never be called afterwards.
    ASSERT_EQ(manager->Initialize(1), kResult_Success);
    manager->Start();
    auto* device = test::SoftwareDevice::Current();
    ASSERT_NE(device, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> pumped{0};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> out(2, 64);
            while (!done)
            {
                device->Pump(64, 0.1f, out);
                ++pumped;
            }
        });
    for (int i = 0; i < 2000; ++i)
    {
        auto listener = std::make_unique<RecordingListener>();
        manager->AddListener(listener.get());
        manager->RemoveListener(listener.get());
        // A plain write is enough only because the device thread no longer touches the listener
        // once RemoveListener has returned.
        listener->blocks = -1000; // a late call would be seen (and ASan catches a call after the delete)
        const int blocksAfterRemoval = listener->blocks;
        // Two whole device blocks after the removal: a late call would have come in one of them.
        const int seen = pumped.load();
        // With seen at 10, block 11 may already have been under way at the removal, but block 12
        // began after it. The checks here do not return on failure, since leaving with the thread
        // unjoined would end the program.
        EXPECT_TRUE(test::WaitUntil([&] { return pumped.load() >= seen + 2; }));
        EXPECT_EQ(listener->blocks, blocksAfterRemoval);
    }
    // Must come before the join, or the loop would never end. The thread has to be finished before
    // TearDown finalizes the manager, because it still uses the device.
    done = true;
    audio.join();
}

} // namespace
} // namespace nr
