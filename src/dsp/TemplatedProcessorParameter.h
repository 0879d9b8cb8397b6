#pragma once

#include "dsp/ProcessorParameterBase.h"

#include <atomic>
#include <cstdint>

namespace nr
{

/** A parameter value of type T (bool, int or double) with its hand-over between the writing thread and
    the audio thread: each side is a three-slot buffer with one writer, so a reader holding a slot is not
    overwritten until two further values have been published. A value is published into the slots before
    the "audio pending" flag is raised, and the audio side takes the flag before it reads, so a value set
    while the audio side updates is never lost. No lock anywhere. */
template <typename T> class TemplatedProcessorParameter : public ProcessorParameterBase
{
public:
    TemplatedProcessorParameter(const ParameterID& idIn, const ParameterInfo& info, T initial)
        : ProcessorParameterBase(idIn, info)
    {
        for (int i = 0; i < 3; ++i)
        {
            ui.slots[i].store(initial);
            audio.slots[i].store(initial);
        }
    }

    /** Audio thread, once per block: takes the newest published value, if any. No allocation, no lock. */
    void UpdateAudioThread() override
    {
        // A plain load first: with nothing pending (nearly every block) no locked exchange runs. A value raised
        // after the load is taken at the next block, as it would be after an exchange at the same moment.
        if (!audioPending.load(std::memory_order_acquire) || !audioPending.exchange(false))
            return;
        const T x = ui.Read();
        audio.Publish(x);
        TellAudioThreadListeners(ToDouble(x));
    }

    bool IsAudioPending() const override { return audioPending.load(); }

    /** Message thread. */
    bool UpdateUI() override
    {
        if (!uiChanged.exchange(false))
            return false;
        TellUIListeners(ToDouble(ui.Read()));
        return true;
    }

    /** Audio thread (or while the audio thread does not run through the owner). */
    bool NotifyAudioThread() override
    {
        TellAudioThreadListeners(ToDouble(audio.Read()));
        return true;
    }

    /** Audio thread only: the value the audio side took last. */
    T GetAudioThreadValue() const { return audio.Read(); }

protected:
    /** The common tail of every setter, on the writing thread: publish, then flag. */
    void PublishValue(T value, bool notify)
    {
        ui.Publish(value);
        audioPending.exchange(true);
        if (notify)
        {
            uiChanged.exchange(true);
            TellChangeWatcher();
        }
    }

    T GetUIValue() const { return ui.Read(); }

    static double ToDouble(T value) { return static_cast<double>(value); }

private:
    struct Side
    {
        std::atomic<std::int32_t> readIndex{0};
        std::atomic<std::int32_t> writeIndex{1};
        std::atomic<T> slots[3];

        T Read() const { return slots[readIndex.load()].load(std::memory_order_relaxed); }

        void Publish(T value)
        {
            const std::int32_t w = writeIndex.load();
            slots[w].store(value, std::memory_order_relaxed);
            readIndex.exchange(w);
            std::int32_t next = writeIndex.fetch_add(1) + 1;
            if (next >= 3)
                writeIndex.store(0);
        }
    };

    std::atomic<bool> uiChanged{false};
    std::atomic<bool> audioPending{false};
    Side ui;
    Side audio;
};

} // namespace nr
