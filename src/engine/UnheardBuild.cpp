/*
 * Keeps a per-thread count of open scopes, and locks the engine's mutex only while that count is
 * zero.
 */
#include "engine/UnheardBuild.h"

#include "interfaces/IEngine.h"

namespace nr
{

namespace
{
thread_local int unheardDepth = 0;
} // namespace

UnheardBuild::UnheardBuild() noexcept
{
    ++unheardDepth;
}

UnheardBuild::~UnheardBuild()
{
    --unheardDepth;
}

bool UnheardBuild::IsActive() noexcept
{
    return unheardDepth > 0;
}

std::unique_lock<std::recursive_mutex> UnheardBuild::LockEngine(IEngine* engine)
{
    // The empty lock owns no mutex, so its destructor unlocks nothing.
    if (engine == nullptr || IsActive())
        return {};
    return std::unique_lock<std::recursive_mutex>(engine->GetMutex());
}

} // namespace nr
