/*
 * Keeps the wanted audio set-up, opens and closes JUCE's device with it, stores it as XML and
 * passes the device's blocks to listeners. The setters store a value and mark the set-up as
 * changed; the next Open applies it, or restarts the last device when no change is pending. When a
 * device starts, its real rate, block size and channels flow back into the same set-up before the
 * listeners hear of the start. No blocks arrive until Initialize has registered this object with
 * JUCE.
 */
#include "engine/DeviceManager.h"
#include "engine/ChannelMask.h"
#include "foundation/basics/JuceText.h"

#include "foundation/basics/Debug.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"

namespace nr
{

namespace
{
const char* const kDeviceConfigFileName = "NRDeviceConfig.xml";
const char* const kDeviceSetupTag = "DEVICESETUP";

/** Writes of the set-up file begun and not yet ended, in this process. */
std::atomic<int> gConfigWritesUnderWay{0};
} // namespace

// The argument is not looked at, so audioDeviceError may pass null when no device is open.
bool QueryDeviceFlag(const juce::AudioIODevice*)
{
    return true;
}

IDeviceManager* DeviceManager::GetInstance()
{
    return Singleton<DeviceManager>::instance();
}

DeviceManager::DeviceManager() : juceManager(std::make_unique<juce::AudioDeviceManager>())
{
    // No explicit set-up is remembered and no channels are requested until Initialize.
    juceManager->initialiseWithDefaultDevices(0, 0);
}

DeviceManager::~DeviceManager()
{
    // Leaving JUCE's callbacks first keeps the device thread from calling into this object while
    // the device closes and the members go.
    juceManager->removeAudioCallback(this);
    juceManager->closeAudioDevice();
}

juce::File DeviceManager::GetDeviceConfigFile()
{
    const auto dataFolder = nr::ToJuceFile(Config().GetDataFolder(true));
    return dataFolder.getChildFile(kDeviceConfigFileName);
}

Result DeviceManager::Initialize(int numInputChannels)
{
    auto saved = LoadDeviceConfig();
    juceManager->getAvailableDeviceTypes(); // scans the device types when not yet done

    juce::String error;
    if (saved != nullptr && saved->getTagName().equalsIgnoreCase(kDeviceSetupTag))
    {
        // JUCE compares the tag exactly; a file written as "devicesetup" is accepted too.
        saved->setTagName(kDeviceSetupTag);
        // The last argument lets JUCE fall back to a default device when the saved one cannot be
        // opened. At most two output channels are requested, with or without a saved set-up.
        error = juceManager->initialise(numInputChannels, 2, saved.get(), true);
    }
    else
    {
        error = juceManager->initialise(numInputChannels, 2, nullptr, true);
    }

    // Marked as changed so that the first Open applies the set-up read below explicitly instead of
    // restarting the last device. This and the steps after it also run when the initialisation
    // failed, so another device can still be chosen afterwards.
    setupChanged = true;
    juceManager->addAudioCallback(this);
    setup = juceManager->getAudioDeviceSetup();
    deviceType = juceManager->getCurrentDeviceTypeObject();

    if (error.isNotEmpty())
    {
        dbg_message("Audio device initialization failed:" + error.toStdString());
        return kResult_Error;
    }
    return kResult_Success;
}

Result DeviceManager::Finalize()
{
    // Must come before the reset below: once JUCE has forgotten the explicit set-up,
    // createStateXml has nothing to return. A failed save does not stop the shutdown.
    SaveDeviceConfig();
    if (IsRunning())
        juceManager->closeAudioDevice();
    // Forgets the remembered explicit set-up and requests no channels.
    juceManager->initialiseWithDefaultDevices(0, 0);
    // From here on the device lists are empty until Initialize or SelectCore sets a type again.
    deviceType = nullptr;
    return kResult_Success;
}

Result DeviceManager::EnumerateAvailableCores(std::vector<std::string>& out)
{
    // Names are appended to what the caller's vector already holds; unlike EnumerateAudioDevices,
    // it is not cleared first.
    for (auto* type : juceManager->getAvailableDeviceTypes())
        out.push_back(type->getTypeName().toStdString());
    return out.empty() ? kResult_NotFound : kResult_Success;
}

Result DeviceManager::SelectCore(const std::string* name)
{
    PauseDevice();
    // A null name keeps the current type and only refreshes its device list and the set-up.
    if (name != nullptr)
        juceManager->setCurrentAudioDeviceType(juce::String(*name), true);
    deviceType = juceManager->getCurrentDeviceTypeObject();
    // JUCE requires a scan before a type is asked for its device names, as the two enumerating
    // methods do.
    if (deviceType != nullptr)
        deviceType->scanForDevices();
    // Read back because another type brings its own device names; those held from the previous
    // type would not match.
    setup = juceManager->getAudioDeviceSetup();
    setupChanged = true;
    return kResult_Success;
}

Result DeviceManager::GetDefaultAudioDevice(std::string& out, bool isInput)
{
    out.clear();
    if (deviceType == nullptr)
        return kResult_Success;
    const auto names = deviceType->getDeviceNames(isInput);
    const int index = deviceType->getDefaultDeviceIndex(isInput);
    // An index outside the list leaves the name empty, and the call still succeeds: with three
    // names, 1 gives the second, while -1 or 3 gives an empty string.
    if (juce::isPositiveAndBelow(index, names.size()))
        out = names[index].toStdString();
    return kResult_Success;
}

Result DeviceManager::EnumerateAudioDevices(std::vector<std::string>& out, bool isInput)
{
    out.clear();
    if (deviceType != nullptr)
        for (const auto& name : deviceType->getDeviceNames(isInput))
            out.push_back(name.toStdString());
    return out.empty() ? kResult_NotFound : kResult_Success;
}

Result DeviceManager::SelectAudioDevice(const std::string& name, bool isInput)
{
    PauseDevice();
    (isInput ? setup.inputDeviceName : setup.outputDeviceName) = juce::String(name);
    setupChanged = true;
    return kResult_Success;
}

std::string DeviceManager::GetSelectedAudioDevice(bool isInput)
{
    // This is the stored choice, which may not have been opened yet.
    return (isInput ? setup.inputDeviceName : setup.outputDeviceName).toStdString();
}

Result DeviceManager::Open()
{
    // Passing true makes JUCE remember this as an explicit choice, which is what createStateXml
    // later writes out.
    if (setupChanged)
        juceManager->setAudioDeviceSetup(setup, true); // the error text is not reported
    else
        juceManager->restartLastAudioDevice();
    setupChanged = false;
    return kResult_Success;
}

Result DeviceManager::Close()
{
    juceManager->closeAudioDevice();
    return kResult_Success;
}

Result DeviceManager::Start()
{
    return Open();
}

Result DeviceManager::Stop()
{
    return Close();
}

bool DeviceManager::IsRunning()
{
    // Asks the device itself rather than the running member, which follows the start and stop
    // callbacks.
    auto* device = juceManager->getCurrentAudioDevice();
    return device != nullptr && device->isPlaying();
}

void DeviceManager::PauseDevice()
{
    if (IsRunning())
    {
        // Listeners hear a stop and then a start. Open also clears setupChanged, so callers must
        // set the flag after this call, not before.
        Close();
        Open();
    }
}

Result DeviceManager::SetNumChannels(int inputs, int outputs)
{
    PauseDevice();
    setup.inputChannels = FirstBits(inputs);
    setup.outputChannels = FirstBits(outputs);
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;
    setupChanged = true;
    return kResult_Success;
}

juce::AudioDeviceManager& DeviceManager::GetJuceDeviceManager()
{
    return *juceManager;
}

Result DeviceManager::SetSampleRate(double rate)
{
    // The order matters: reopening a playing device runs audioDeviceAboutToStart, which writes the
    // device's real values into setup. With a device at 44100 and a request for 48000, setup gets
    // 44100 again here and 48000 below; stored first, the 48000 could be overwritten.
    PauseDevice();
    setup.sampleRate = rate;
    setupChanged = true;
    return kResult_Success;
}

Result DeviceManager::SetBufferSize(int size)
{
    PauseDevice();
    setup.bufferSize = size;
    setupChanged = true;
    return kResult_Success;
}

Result DeviceManager::GetAudioFormat(AudioFormat& out)
{
    out.sampleRate = setup.sampleRate;
    out.blockSize = setup.bufferSize;
    out.inputChannels = setup.inputChannels;
    out.outputChannels = setup.outputChannels;
    return kResult_Success;
}

Result DeviceManager::SetAudioFormat(const AudioFormat& format)
{
    // Comes before the four values are stored, for the same reason as in SetSampleRate.
    PauseDevice();
    setup.inputChannels = format.inputChannels;
    setup.outputChannels = format.outputChannels;
    setup.sampleRate = format.sampleRate;
    setup.bufferSize = format.blockSize;
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;
    setupChanged = true;
    return kResult_Success;
}

Result DeviceManager::GetAudioBuffer(juce::AudioBuffer<float>& out, bool isInput)
{
    // The caller gets a view, not a copy. For the output it points into the device's own memory,
    // so it is good only during the callback that set it.
    auto& source = isInput ? inputCopy : (outputPresent ? outputReference : noOutput);
    if (source.getNumChannels() == 0)
        out.setSize(0, 0);
    else
        out.setDataToReferTo(source.getArrayOfWritePointers(), source.getNumChannels(), source.getNumSamples());
    return kResult_Success;
}

bool DeviceManager::GetDeviceFlag()
{
    return deviceFlag.load();
}

Result DeviceManager::SetDeviceFlag(bool value)
{
    // The exchange stores and compares in one step, so listeners hear of a change only: a second
    // true in a row is silent.
    if (deviceFlag.exchange(value) != value)
        listeners.CallReverse([value](Listener* l) { l->DeviceFlagChanged(value); });
    return kResult_Success;
}

std::unique_ptr<juce::XmlElement> DeviceManager::LoadDeviceConfig()
{
    const auto file = GetDeviceConfigFile();
    if (!file.getParentDirectory().isDirectory())
        return nullptr;
    // A write the disk held up when the program last ended left its temporary file; the file itself is whole.
    // (One program runs at a time, and no write of this one has begun yet.)
    if (!IsWritingConfig())
        for (const auto& stale : file.getParentDirectory().findChildFiles(
                 juce::File::findFiles, false, file.getFileNameWithoutExtension() + "_temp*" + file.getFileExtension()))
            stale.deleteFile();
    if (!file.existsAsFile())
        return nullptr;
    // Null for malformed XML, which Initialize treats like a missing file or a foreign tag: it
    // starts with the defaults.
    return juce::XmlDocument::parse(file);
}

Result DeviceManager::SaveDeviceConfig()
{
    const auto file = GetDeviceConfigFile();
    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory())
        folder.createDirectory();
    // Shared with the job, which may outlive this call when the wait runs out. JUCE returns null
    // when no explicit set-up was chosen, and then there is nothing to save.
    std::shared_ptr<const juce::XmlElement> state = juceManager->createStateXml();
    if (!folder.isDirectory() || state == nullptr)
        return kResult_NotFound;
    // The file as it was stays until the new one is whole: XmlElement::writeTo writes a temporary file, syncs it
    // and renames it over the file.
    auto written = std::make_shared<std::atomic<int>>(-1);
    // Counted before the job starts, so that IsWritingConfig never misses a write that is queued
    // but not yet running. The job takes the count back when done, or the branch below does if no
    // job was made.
    ++gConfigWritesUnderWay;
    const auto job = configWrites.Start("SaveDeviceConfig", this,
                                        [state, file, written](BackgroundJob&)
                                        {
                                            juce::XmlElement::TextFormat format;
                                            format.customEncoding = "UTF-8";
                                            *written = state->writeTo(file, format) ? 1 : 0;
                                            --gConfigWritesUnderWay;
                                        });
    if (job == nullptr)
    {
        --gConfigWritesUnderWay;
        return kResult_Error;
    }
    // After a timeout the job keeps its own copies of the XML, the path and the result, and the
    // count stays up until it ends.
    if (!configWrites.Wait(*job, kConfigWriteWaitMs))
    {
        dbg_message("ERROR: DeviceManager::SaveDeviceConfig -- the disk holds up the write of " +
                    file.getFullPathName().toStdString() + "; it lands when the disk answers");
        return kResult_Busy;
    }
    // The result is 1 for written, 0 for failed and -1 while unset; anything but 1 counts as a
    // failure.
    if (written->load() != 1)
    {
        dbg_message("ERROR: DeviceManager::SaveDeviceConfig -- could not write " +
                    file.getFullPathName().toStdString() + "; the audio set-up stays as it was last saved");
        return kResult_Error;
    }
    return kResult_Success;
}

bool DeviceManager::IsWritingConfig()
{
    return gConfigWritesUnderWay.load() > 0;
}

Result DeviceManager::AddListener(Listener* listener)
{
    if (listener == nullptr)
        return kResult_Success;
    listeners.Add(listener);
    // A listener that joins while the device runs has missed its start, so it is told here.
    if (running)
        listener->DeviceStarting(this);
    return kResult_Success;
}

Result DeviceManager::RemoveListener(Listener* listener)
{
    listeners.Remove(listener);
    return kResult_Success;
}

void DeviceManager::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    // The set-up is filled from the device before the listeners are called, because the engine
    // reads it back through GetAudioFormat while it handles DeviceStarting.
    running = true;
    setup.sampleRate = device->getCurrentSampleRate();
    setup.bufferSize = device->getCurrentBufferSizeSamples();
    setup.inputChannels = device->getActiveInputChannels();
    setup.outputChannels = device->getActiveOutputChannels();
    dbg_message("DeviceManager::audioDeviceAboutToStart -- audio device opened: " +
                device->getTypeName().toStdString() + " \"" + device->getName().toStdString() + "\", " +
                std::to_string(int(setup.sampleRate)) + " Hz, " + std::to_string(setup.bufferSize) +
                " samples per block, " + std::to_string(setup.inputChannels.countNumberOfSetBits()) + " in, " +
                std::to_string(setup.outputChannels.countNumberOfSetBits()) + " out");

    // Sized here so that the device callback never allocates for blocks up to the device's buffer size.
    preparedSamples = juce::jmax(1, setup.bufferSize);
    // One channel per active input: two inputs at 512 samples give a 2 by 512 buffer.
    inputCopy.setSize(setup.inputChannels.countNumberOfSetBits(), preparedSamples, false, true);

    listeners.CallReverse([this](Listener* l) { l->DeviceStarting(this); });
}

void DeviceManager::audioDeviceStopped()
{
    running = false;
    listeners.CallReverse([](Listener* l) { l->DeviceStopped(); });
}

void DeviceManager::audioDeviceError(const juce::String&)
{
    (void)SetDeviceFlag(QueryDeviceFlag(juceManager->getCurrentAudioDevice()));
}

void DeviceManager::audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                                     float* const* outputChannelData, int numOutputChannels,
                                                     int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // A device that sends more than its buffer size gets its block passed on in pieces of that size, so the
    // input copy never grows here.
    const int piece = preparedSamples > 0 ? preparedSamples : numSamples;
    // The test for 0 gives even an empty block one pass. With 512 prepared samples, a block of
    // 1200 goes out as 512, 512 and 176, starting at 0, 512 and 1024.
    for (int start = 0; start == 0 || start < numSamples; start += piece)
    {
        const int n = juce::jmin(piece, numSamples - start);
        // Listeners take the piece's length from the buffer, so it must match exactly. The last
        // argument keeps the memory already allocated when the size shrinks or grows back within
        // it.
        if (inputCopy.getNumChannels() != numInputChannels || inputCopy.getNumSamples() != n)
            inputCopy.setSize(numInputChannels, n, false, false, true);
        for (int c = 0; c < numInputChannels; ++c)
        {
            // A channel without data becomes silence, so that the previous block is not heard
            // again.
            if (inputChannelData[c] != nullptr)
                inputCopy.copyFrom(c, 0, inputChannelData[c] + start, n);
            else
                inputCopy.clear(c, 0, n);
        }

        outputPresent = numOutputChannels > 0;
        auto& output = outputPresent ? outputReference : noOutput;
        if (outputPresent)
        {
            // Listeners write straight into the device's memory at this piece's offset. It is
            // cleared first because a listener may return without writing, as the engine does
            // during a bounce.
            outputReference.setDataToReferTo(outputChannelData, numOutputChannels, start, n);
            outputReference.clear();
        }

        listeners.CallReverse([&](Listener* l) { l->AudioDeviceIOCallback(inputCopy, output); });
        // The piece is 0 only for an empty block with nothing prepared; start would then stay at 0
        // and the loop would not end.
        if (piece <= 0)
            break;
    }
}

} // namespace nr
