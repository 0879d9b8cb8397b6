#pragma once

#include "foundation/time/TimeSignature.h"
#include "interfaces/IProcessorPin.h"

#include <vector>

namespace nr
{

class ProcessorOutputPin;

/** Pulls every output pin attached to it. Several sources are mixed through the pin buffer with the
    solo rule: the parameter pass notes (in the solo latch) whether any source reported solo; while the
    latch is set the render pass mixes only sources that report solo or are always audible. */
class ProcessorInputPin : public IProcessorPin
{
public:
    explicit ProcessorInputPin(IProcessor* owner);

    Result Initialize() override;
    Result Finalize() override;
    Result Reset() override;
    /** Sets enabled and starts every attached output pin, so starting a processor starts its sources. */
    Result Start() override;
    Result Stop() override;
    /** 4 when other is null; 1 when other has no such output pin. When this pin is enabled, the other
        processor first gets this pin's time info and format and is initialised. */
    Result Attach(IProcessor* other, int otherPin) override;
    /** While one lives, Attach on its thread only links the other processor's output pin: the caller already
        gave that processor this pin's time info and format and initialised it (outside the engine's mutex). */
    class JoinedSource
    {
    public:
        JoinedSource() noexcept;
        ~JoinedSource();
        JoinedSource(const JoinedSource&) = delete;
        JoinedSource& operator=(const JoinedSource&) = delete;
    };
    /** Removes every occurrence of the other processor's output pin. */
    Result Detach(IProcessor* other, int otherPin) override;
    bool IsAttached() override;
    Result SetAudioFormat(const AudioFormat& format) override;
    Result GetAudioFormat(AudioFormat& out) override;
    Result SetTimeInfo(const TimeInfo& info) override;
    Result GetTimeInfo(TimeInfo& out) override;
    Result GetProcessor(IProcessor*& out) override;
    Result SetProcessor(IProcessor* processor) override;
    /** Audio thread: no allocation for a block of at most the format's block size (the engine splits longer
        ones). */
    Result Render(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override;

    bool IsEnabled() const { return enabled; }
    bool IsSoloLatched() const { return soloLatch; }

private:
    bool enabled = false;
    bool soloLatch = false;
    juce::AudioBuffer<float> pinBuffer; // sized by SetAudioFormat for the format's block
    std::vector<ProcessorOutputPin*> attached;
    AudioFormat format;
    TimeInfo timeInfo;
    IProcessor* processor = nullptr;
};

/** Renders by running its own processor; counts how many input pins hold it. Formats and tempo given to
    it travel on to its processor (upstream, from sink to sources). */
class ProcessorOutputPin : public IProcessorPin
{
public:
    explicit ProcessorOutputPin(IProcessor* owner);

    Result Initialize() override { return 0; }
    Result Finalize() override { return 0; }
    Result Reset() override { return 0; }
    Result Start() override;
    Result Stop() override;
    Result Attach(IProcessor* other, int otherPin) override;
    /** 10 when nothing is attached. */
    Result Detach(IProcessor* other, int otherPin) override;
    bool IsAttached() override { return attachCount > 0; }
    Result SetAudioFormat(const AudioFormat& format) override;
    Result GetAudioFormat(AudioFormat& out) override;
    Result SetTimeInfo(const TimeInfo& info) override;
    Result GetTimeInfo(TimeInfo& out) override;
    Result GetProcessor(IProcessor*& out) override;
    Result SetProcessor(IProcessor* processor) override;
    /** Audio thread: the owning processor's Process. */
    Result Render(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer) override;

    int GetAttachCount() const { return attachCount; }

private:
    std::int32_t attachCount = 0;
    AudioFormat format;
    IProcessor* processor = nullptr;
    TimeInfo timeInfo;
};

} // namespace nr
