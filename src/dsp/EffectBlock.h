#pragma once

#include "dsp/DSPBlock.h"

#include <string>
#include <vector>

namespace nr
{

/** Base of the effect blocks: the operations an effect has nothing to do for succeed instead of giving 2,
    and the preset list with its getters lives here. Each effect fills presets in its constructor. */
class EffectBlock : public DSPBlock
{
public:
    using DSPBlock::DSPBlock;

    Result Initialize() override { return kResult_Success; }
    Result Finalize() override { return kResult_Success; }
    Result GetAudioFormat(AudioFormat&) override { return kResult_Success; }
    Result SetTimeInfo(const TimeInfo&) override { return kResult_Success; }
    Result GetTimeInfo(TimeInfo&) override { return kResult_Success; }
    Result GetPresets(std::vector<std::string>& out) override
    {
        out = presets;
        return kResult_Success;
    }
    Result GetPreset(std::string& out) override
    {
        out = currentPreset;
        return kResult_Success;
    }

protected:
    std::vector<std::string> presets;
};

} // namespace nr
