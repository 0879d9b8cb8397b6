#pragma once

#include <cstdint>

namespace nr
{

/** The fixed musical resolution of the whole system: ticks per quarter note. It never changes. */
constexpr int kTicksPerQuarterNote = 960;

/** A time signature: beats per measure (numerator) over the code of the note that counts as one beat
    (denominator). A plain 8-byte value; the time manager replaces it with one store. */
class TimeSignature
{
public:
    /** 4/4. */
    TimeSignature() = default;
    TimeSignature(std::int32_t beatsPerMeasureIn, std::int32_t beatNoteIn)
        : beatsPerMeasure(beatsPerMeasureIn), beatNote(beatNoteIn)
    {
    }

    std::int32_t GetBeatsPerMeasure() const { return beatsPerMeasure; }
    std::int32_t GetBeatNote() const { return beatNote; }
    void SetBeatsPerMeasure(std::int32_t beats) { beatsPerMeasure = beats; }
    void SetBeatNote(std::int32_t note) { beatNote = note; }

    /** Ticks of one note whose code is index + 2, at ppq ticks per quarter: trunc(ppq * 4 / code) for the
        codes 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64 and 96; 0 for every other index. */
    static int GetTicksPerNote(int ppq, int index);

    /** Ticks of this signature's beat; 0 for a beat-note code outside the supported ones. */
    int GetTicksPerBeat(int ppq) const;

    bool operator==(const TimeSignature& other) const
    {
        return beatsPerMeasure == other.beatsPerMeasure && beatNote == other.beatNote;
    }
    bool operator!=(const TimeSignature& other) const { return !(*this == other); }

private:
    std::int32_t beatsPerMeasure = 4;
    std::int32_t beatNote = 4;
};

static_assert(sizeof(TimeSignature) == 8, "a time signature is one 8-byte value");

/** Signature and tempo as handed to every listener and effect block when either changes. The tempo
    counts quarter notes per minute whatever the beat note. */
struct TimeInfo
{
    TimeSignature timeSignature;
    double tempo = 95.0;
};

} // namespace nr
