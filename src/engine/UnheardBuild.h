#pragma once

#include <mutex>

namespace nr
{

class IEngine;

/** While one lives, the objects its thread builds or loads are out of the audio thread's reach (a new idea's
    graph, clips and tracks before the engine is handed the graph): their edits then skip the engine's mutex,
    which guards only what the blocks walk. Scopes nest; each thread has its own count. */
class UnheardBuild
{
public:
    UnheardBuild() noexcept;
    ~UnheardBuild();

    UnheardBuild(const UnheardBuild&) = delete;
    UnheardBuild& operator=(const UnheardBuild&) = delete;

    /** True on a thread inside such a scope. */
    static bool IsActive() noexcept;
    /** The engine's mutex, held, for an edit of an object the blocks may walk; nothing is held without an engine
        or inside a scope on this thread. */
    static std::unique_lock<std::recursive_mutex> LockEngine(IEngine* engine);
};

} // namespace nr
