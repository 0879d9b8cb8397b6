#pragma once

#include <juce_core/juce_core.h>

namespace nr
{

/** A channel mask with bits 0 .. count - 1 set (empty for a count of 0 or less). */
inline juce::BigInteger FirstBits(int count)
{
    juce::BigInteger mask;
    if (count > 0)
        mask.setRange(0, count, true);
    return mask;
}

} // namespace nr
