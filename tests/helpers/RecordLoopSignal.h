#pragma once

#include <cmath>
#include <cstdint>

namespace nr::test
{

constexpr int kRecordLoopRate = 44100;
constexpr int kRecordLoopBlock = 512;

/** Input sample i of the record loop: a 440 Hz sine at half scale. */
inline float RecordLoopSignal(std::int64_t i)
{
    return static_cast<float>(0.5 * std::sin(2.0 * 3.14159265358979323846 * 440.0 * double(i) / kRecordLoopRate));
}

} // namespace nr::test
