#pragma once

namespace nr
{

/** A length in pixels times a layout factor, cut toward zero as the layouts' tables count it. */
inline int Scaled(int value, float factor)
{
    return static_cast<int>(static_cast<float>(value) * factor);
}

} // namespace nr
