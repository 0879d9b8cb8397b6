#pragma once

namespace nr
{

/** A process-wide object reached through instance(): created on first use (thread-safe, since a
    function-local static is initialised once) and destroyed at exit in reverse order of creation.
    The class declares `friend class Singleton<T>;` and keeps its constructor private. */
template <class T> class Singleton
{
public:
    static T* instance()
    {
        static T object;
        return &object;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;

public:
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;
};

} // namespace nr
