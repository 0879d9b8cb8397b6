/*
 * Keeps the shell kind in one atomic, so threads may set and read it concurrently.
 */
#include "foundation/basics/ProgramKind.h"

#include <atomic>

namespace nr
{

namespace
{
// Until SetProgramKind runs, readers get Standalone.
std::atomic<ProgramKind> gProgramKind{ProgramKind::Standalone};
}

void SetProgramKind(ProgramKind kind)
{
    gProgramKind.store(kind);
}

ProgramKind GetProgramKind()
{
    return gProgramKind.load();
}

} // namespace nr
