#include "foundation/persist/VLXMemoryStreamTOC.h"

#include "foundation/persist/VLXPersistDDX.h"

namespace nr
{

Result VLXMemoryStreamTOC::Finish()
{
    if (finished)
        return kResult_Success;
    VLXPersistDDX ddx(this, true, true);
    const Result result = ddx.PersistObject(&toc); // prints the persistence error line on failure
    finished = result == kResult_Success;
    return result;
}

} // namespace nr
