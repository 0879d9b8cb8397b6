#pragma once

#include <cstdint>
#include <string>

namespace nr
{

/** The address of one processor parameter. */
struct ParameterID
{
    /** 0 for a processor's own parameters, else the block type of the effect block that owns it. */
    std::int32_t blockKind = 0;
    /** The parameter's number within its owner. */
    std::int32_t index = 0;
    /** The equaliser band (0 to 3) for band parameters, else 0. */
    std::int32_t subIndex = 0;

    bool operator==(const ParameterID& other) const
    {
        return blockKind == other.blockKind && index == other.index && subIndex == other.subIndex;
    }
    bool operator!=(const ParameterID& other) const { return !(*this == other); }
};

/** Describes one parameter; passed by value to the constructors and returned by GetInfo. */
struct ParameterInfo
{
    std::string name;
    double min = 0.0;
    double max = 1.0;
    double defaultValue = 0.0;
    /** The interval controls use when they show the parameter (0 = continuous); never applied to the value. */
    double step = 0.0;
};

} // namespace nr
