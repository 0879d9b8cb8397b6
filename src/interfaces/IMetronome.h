#pragma once

namespace nr
{

/** Marks an idea's metronome (the click track); it has no operations of its own. The graph hands it out
    through this interface so that callers need not know the concrete source. */
class IMetronome
{
public:
    virtual ~IMetronome() = default;
};

} // namespace nr
