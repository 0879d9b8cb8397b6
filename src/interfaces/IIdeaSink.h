#pragma once

namespace nr
{

/** Marks an idea's master output (the idea sink); it has no operations of its own. */
class IIdeaSink
{
public:
    virtual ~IIdeaSink() = default;
};

} // namespace nr
