/*
 * Keeps a map from chunk ID and instance to file offset, and a separate counter per chunk ID that
 * numbers instances. AddEntry and NextInstance draw from the same counter, while Lookup and
 * RemoveEntry touch only the map. Persist writes the map or replaces it from a stream; the
 * counters and the mode are not saved.
 */
#include "foundation/persist/VLXPersistTOC.h"

#include "foundation/basics/Debug.h"
#include "foundation/persist/VLXPersistDDX.h"

#include <sstream>

namespace nr
{

// Takes any value unchecked; Clear and loading leave the mode as it is.
Result VLXPersistTOC::SetMode(int newMode)
{
    mode = newMode;
    return kResult_Success;
}

Result VLXPersistTOC::GetMode(int* out)
{
    if (out == nullptr)
        return kResult_Param;
    *out = mode;
    return kResult_Success;
}

Result VLXPersistTOC::Lookup(std::uint32_t chunkID, std::uint32_t instance, std::uint64_t* offset)
{
    if (offset == nullptr)
        return kResult_Param;
    const auto it = entries.find({chunkID, instance});
    if (it == entries.end())
        return kResult_Error;
    *offset = it->second;
    return kResult_Success;
}

// The counter advances only after the insert succeeds, so a key already taken, as can happen after
// ResetInstance, gives an error and leaves the counter where it was.
Result VLXPersistTOC::AddEntry(std::uint32_t chunkID, std::uint64_t offset, std::uint32_t* instance)
{
    std::uint32_t& counter = counters[chunkID]; // a new counter starts at 0
    if (!entries.emplace(Key{chunkID, counter}, offset).second)
        return kResult_Error;
    if (instance != nullptr)
        *instance = counter;
    ++counter;
    return kResult_Success;
}

// The counter stays put, so numbers are not reused: after adding 0, 1 and 2 and removing 1, the
// next entry gets 3.
Result VLXPersistTOC::RemoveEntry(std::uint32_t chunkID, std::uint32_t instance)
{
    return entries.erase({chunkID, instance}) != 0 ? kResult_Success : kResult_Error;
}

Result VLXPersistTOC::Clear()
{
    entries.clear();
    counters.clear();
    return kResult_Success;
}

Result VLXPersistTOC::NextInstance(std::uint32_t chunkID, std::uint32_t* instance)
{
    if (instance == nullptr)
        return kResult_Param;
    std::uint32_t& counter = counters[chunkID];
    *instance = counter++;
    return kResult_Success;
}

// Restarts the numbering but keeps the entries; an ID that has no counter yet is an error.
Result VLXPersistTOC::ResetInstance(std::uint32_t chunkID)
{
    const auto it = counters.find(chunkID);
    if (it == counters.end())
        return kResult_Error;
    it->second = 0;
    return kResult_Success;
}

Result VLXPersistTOC::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    if (version != 0)
        return kResult_Success;

    if (ddx.IsStoring())
    {
        auto count = std::uint32_t(entries.size());
        NR_PERSIST(ddx.PersistInt32(&count));
        for (const auto& [key, offset] : entries)
        {
            // The map's keys and offsets are const here, so copies are passed by pointer.
            std::uint32_t chunkID = key.first;
            std::uint32_t instance = key.second;
            std::uint64_t at = offset;
            NR_PERSIST(ddx.PersistInt32(&chunkID));
            NR_PERSIST(ddx.PersistInt32(&instance));
            NR_PERSIST(ddx.PersistUInt64(&at));
        }
        return kResult_Success;
    }

    (void)Clear();
    // Loading fills entries but no counters, so NextInstance then starts at 0 for each chunk ID.
    std::uint32_t count = 0;
    NR_PERSIST(ddx.PersistInt32(&count));
    // The count comes from the file; each entry is read from the stream before anything is stored, so a
    // hostile count ends at the end of the data instead of reserving memory for it.
    for (std::uint32_t i = 0; i < count; ++i)
    {
        std::uint32_t chunkID = 0;
        std::uint32_t instance = 0;
        std::uint64_t offset = 0;
        NR_PERSIST(ddx.PersistInt32(&chunkID));
        NR_PERSIST(ddx.PersistInt32(&instance));
        NR_PERSIST(ddx.PersistUInt64(&offset));
        // A repeated key does not stop the load: a count of 3 with one repeat leaves two entries
        // and still succeeds.
        if (!entries.emplace(Key{chunkID, instance}, offset).second)
        {
            std::ostringstream text;
            text << "VLXPersistTOC::Persist - Duplicate entry detected when loading TOC! chunkID=" << chunkID
                 << ", nInstance=" << instance << "\r\n";
            dbg_message(text);
        }
    }
    return kResult_Success;
}

} // namespace nr
