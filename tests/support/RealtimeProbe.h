#pragma once

// Watches what the calling thread does while a test marks it as running audio code: every heap allocation
// and release (through operator new/delete, and through malloc/free when a sanitizer runtime offers its
// allocation hooks) and every blocking mutex lock (pthread_mutex_lock, which std::mutex, std::recursive_mutex
// and JUCE's CriticalSection all end in; try-locks are not counted).
//
// The header defines the global allocation functions and pthread_mutex_lock for the whole test program:
// include it from exactly one source file per program.

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
// Part of every sanitizer runtime; not every compiler ships the header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
#define NR_PROBE_HAS_SANITIZER 1
#else
#define NR_PROBE_HAS_SANITIZER 0
#endif

namespace nr::test::probe
{

/** Mutexes the last section locked, kept for the test's report; more are counted but not kept. */
constexpr int kMaxRecordedLocks = 64;

struct ThreadState
{
    bool inSection = false;
    bool reporting = false; // set while a stack is printed, so the printing itself is not counted
    int allocations = 0;
    int releases = 0;
    int locks = 0;
    const void* lockedMutexes[kMaxRecordedLocks] = {};
};

// Trivially constructed and destroyed, so the thread-local needs no allocation or guard on first use.
inline thread_local ThreadState tState;

/** True once the sanitizer's hooks count every malloc-family call, which operator new's calls then are. */
inline std::atomic<bool> gHooksActive{false};

/** Set NR_RT_STACKS in the environment to print the stack of every finding (sanitizer builds only). */
inline bool PrintStacks()
{
    static const bool wanted = std::getenv("NR_RT_STACKS") != nullptr;
    return wanted;
}

inline void Report()
{
#if NR_PROBE_HAS_SANITIZER
    if (!PrintStacks() || tState.reporting)
        return;
    tState.reporting = true;
    __sanitizer_print_stack_trace();
    tState.reporting = false;
#endif
}

inline void NoteAllocation()
{
    if (tState.inSection && !tState.reporting)
    {
        ++tState.allocations;
        Report();
    }
}

inline void NoteRelease(const void* p)
{
    if (p != nullptr && tState.inSection && !tState.reporting)
    {
        ++tState.releases;
        Report();
    }
}

#if NR_PROBE_HAS_SANITIZER
// The sanitizer's allocator calls these for malloc, calloc, realloc and the like (JUCE's HeapBlock).
inline void MallocHook(const volatile void*, std::size_t)
{
    NoteAllocation();
}
inline void FreeHook(const volatile void* p)
{
    NoteRelease(const_cast<const void*>(p));
}
#endif

/** Marks the calling thread as an audio thread for the section's lifetime and counts what it does. */
class AudioSection
{
public:
    AudioSection()
    {
        InstallHooks();
        tState = ThreadState{};
        tState.inSection = true;
    }
    ~AudioSection() { End(); }
    AudioSection(const AudioSection&) = delete;
    AudioSection& operator=(const AudioSection&) = delete;

    /** Stops counting; the counts stay readable. */
    void End() { tState.inSection = false; }

    /** Allocations seen: operator new always, malloc-family calls too in sanitizer builds. */
    int Allocations() const { return tState.allocations; }
    int Releases() const { return tState.releases; }
    /** Blocking locks taken, and of those the ones whose mutex lies in none of the allowed ranges
        ({first byte, size}: a mutex the design lets the audio thread wait for, or a member of an object). */
    int Locks() const { return tState.locks; }
    int LocksOutside(const std::vector<std::pair<const void*, std::size_t>>& allowed) const
    {
        int count = tState.locks > kMaxRecordedLocks ? tState.locks - kMaxRecordedLocks : 0;
        for (int i = 0; i < tState.locks && i < kMaxRecordedLocks; ++i)
        {
            const auto* m = static_cast<const char*>(tState.lockedMutexes[i]);
            bool inside = false;
            for (const auto& [begin, size] : allowed)
                inside = inside || (m >= static_cast<const char*>(begin) && m < static_cast<const char*>(begin) + size);
            count += inside ? 0 : 1;
        }
        return count;
    }

private:
    static void InstallHooks()
    {
#if NR_PROBE_HAS_SANITIZER
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&MallocHook, &FreeHook) != 0;
        gHooksActive = installed;
#endif
    }
};

inline void* Allocate(std::size_t size)
{
    if (!gHooksActive.load(std::memory_order_relaxed))
        NoteAllocation();
    return std::malloc(size == 0 ? 1 : size);
}

inline void* AllocateAligned(std::size_t size, std::size_t alignment)
{
    if (!gHooksActive.load(std::memory_order_relaxed))
        NoteAllocation();
    void* p = nullptr;
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    return posix_memalign(&p, alignment, size == 0 ? 1 : size) == 0 ? p : nullptr;
}

inline void* AllocateOrThrow(std::size_t size, std::size_t alignment)
{
    for (;;)
    {
        void* p = alignment == 0 ? Allocate(size) : AllocateAligned(size, alignment);
        if (p != nullptr)
            return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

inline void* AllocateNoThrow(std::size_t size, std::size_t alignment) noexcept
{
    try
    {
        return AllocateOrThrow(size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}

inline void Release(void* p) noexcept
{
    if (!gHooksActive.load(std::memory_order_relaxed))
        NoteRelease(p);
    std::free(p);
}

using MutexLockFunction = int (*)(pthread_mutex_t*);
inline std::atomic<MutexLockFunction> gNextMutexLock{nullptr};

} // namespace nr::test::probe

// ---- the program's allocation functions: every form ends in malloc/posix_memalign and free ----

void* operator new(std::size_t n)
{
    return nr::test::probe::AllocateOrThrow(n, 0);
}
void* operator new[](std::size_t n)
{
    return nr::test::probe::AllocateOrThrow(n, 0);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    return nr::test::probe::AllocateNoThrow(n, 0);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return nr::test::probe::AllocateNoThrow(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a)
{
    return nr::test::probe::AllocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a)
{
    return nr::test::probe::AllocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return nr::test::probe::AllocateNoThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return nr::test::probe::AllocateNoThrow(n, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept
{
    nr::test::probe::Release(p);
}
void operator delete[](void* p) noexcept
{
    nr::test::probe::Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    nr::test::probe::Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    nr::test::probe::Release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    nr::test::probe::Release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    nr::test::probe::Release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    nr::test::probe::Release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    nr::test::probe::Release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    nr::test::probe::Release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    nr::test::probe::Release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    nr::test::probe::Release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    nr::test::probe::Release(p);
}

// ---- blocking mutex locks: counted on the marked thread, then handed to the next definition ----

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using namespace nr::test::probe;
    MutexLockFunction next = gNextMutexLock.load(std::memory_order_acquire);
    if (next == nullptr)
    {
        next = reinterpret_cast<MutexLockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        gNextMutexLock.store(next, std::memory_order_release);
    }
    if (tState.inSection && !tState.reporting)
    {
        if (tState.locks < kMaxRecordedLocks)
            tState.lockedMutexes[tState.locks] = mutex;
        ++tState.locks;
        Report();
    }
    return next(mutex);
}
