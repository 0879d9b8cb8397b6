#pragma once

#include "dsp/DSPBlock.h"

#include <memory>

namespace nr
{

/** Makes a new block of a block type (1 reverb, 2 distortion, 3 compressor, 4 equaliser, 5 limiter,
    6 chain) into out, which the caller owns. Any other type gives 9 and leaves out unchanged. */
Result BlockFactory(int type, std::unique_ptr<DSPBlock>& out);

} // namespace nr
