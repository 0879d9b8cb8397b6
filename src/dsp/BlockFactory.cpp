/*
 * Turns a block type number into a new effect block. DSPChain uses it to rebuild its children when
 * loading, where a result other than success makes it read the stored block into a throw-away one.
 */
#include "dsp/BlockFactory.h"

#include "dsp/DSPChain.h"
#include "dsp/FbxDist.h"
#include "dsp/FbxReverb.h"
#include "dsp/ParamEQ.h"
#include "dsp/Sustainer.h"
#include "foundation/basics/Debug.h"

#include <sstream>

namespace nr
{

Result BlockFactory(int type, std::unique_ptr<DSPBlock>& out)
{
    switch (type)
    {
    case kBlockType_Reverb:
        out = std::make_unique<FbxReverb>();
        return kResult_Success;
    case kBlockType_Distortion:
        out = std::make_unique<FbxDist>();
        return kResult_Success;
    // Compressor and limiter are the same class; the type passed to the constructor is what tells
    // the two apart.
    case kBlockType_Compressor:
        out = std::make_unique<Sustainer>(kBlockType_Compressor);
        return kResult_Success;
    case kBlockType_EQ:
        out = std::make_unique<ParamEQ>();
        return kResult_Success;
    case kBlockType_Limiter:
        out = std::make_unique<Sustainer>(kBlockType_Limiter);
        return kResult_Success;
    case kBlockType_Chain:
        out = std::make_unique<DSPChain>();
        return kResult_Success;
    default:
    {
        std::ostringstream text;
        text << "ParamSource: " << type << " Not a supported Source Type for the Block Factory";
        dbg_message(text);
        return kResult_NotFound;
    }
    }
}

} // namespace nr
