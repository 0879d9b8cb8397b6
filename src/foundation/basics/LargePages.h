#pragma once

#include <cstddef>
#include <vector>

namespace nr
{

/** Asks the system to back each whole 2 MB piece of [data, data + bytes) with one large page when it is first
    touched. A block of megabytes written once (the 100,000 records of a library's list, the entries of the ideas
    cache's index) then costs a few page faults instead of one per 4 KB, and on a virtual machine each fault is
    dear. Worth it only for memory not touched yet; memory outside whole pieces, or a system without large pages,
    is left as it is. Never on the audio thread (a fault may wait for the system to gather a large page). */
void AdviseLargePages(void* data, std::size_t bytes);

/** Reserves room for count elements and advises the room not yet used for large pages. */
template <typename T> void ReserveInLargePages(std::vector<T>& v, std::size_t count)
{
    v.reserve(count);
    AdviseLargePages(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(T));
}

} // namespace nr
