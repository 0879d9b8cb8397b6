#include "foundation/TimeSignature.h"

namespace nr
{

namespace
{
// Quarter notes per note of the given code; 0 for a code that has no whole number of ticks.
double QuarterNotesPerNote(int code)
{
    switch (code)
    {
    case 2:
        return 4.0 / 2.0;
    case 3:
        return 4.0 / 3.0;
    case 4:
        return 4.0 / 4.0;
    case 6:
        return 4.0 / 6.0;
    case 8:
        return 4.0 / 8.0;
    case 12:
        return 4.0 / 12.0;
    case 16:
        return 4.0 / 16.0;
    case 24:
        return 4.0 / 24.0;
    case 32:
        return 4.0 / 32.0;
    case 48:
        return 4.0 / 48.0;
    case 64:
        return 4.0 / 64.0;
    case 96:
        return 4.0 / 96.0;
    default:
        return 0.0;
    }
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
