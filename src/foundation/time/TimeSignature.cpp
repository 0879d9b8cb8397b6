#include "foundation/time/TimeSignature.h"

namespace nr
{

namespace
{
// The note codes a beat may be counted in; any other code has no ticks.
constexpr int kSupportedNoteCodes[] = {2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96};

// Quarter notes per note of the given code; 0 for any other code.
double QuarterNotesPerNote(int code)
{
    for (const int supported : kSupportedNoteCodes)
        if (code == supported)
            return 4.0 / code;
    return 0.0;
}
} // namespace

int TimeSignature::GetTicksPerNote(int ppq, int index)
{
    if (index < 0 || index > 94)
        return 0;
    return static_cast<int>(static_cast<double>(ppq) * QuarterNotesPerNote(index + 2));
}

int TimeSignature::GetTicksPerBeat(int ppq) const
{
    if (beatNote < 2 || beatNote > 96)
        return 0;
    return GetTicksPerNote(ppq, beatNote - 2);
}

} // namespace nr
