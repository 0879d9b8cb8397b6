/*
 * Keeps one count per key under a single mutex. TryTake returns a handle whose deleter calls Give
 * with the same keys, so this object must outlive the handles it gave out.
 */
#include "AnswerSlots.h"

namespace nrserver
{

AnswerSlots::Slot AnswerSlots::TryTake(const std::vector<std::string>& keys)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Every key is checked before one is counted, so a refusal leaves nothing to undo.
        for (const auto& key : keys)
        {
            const auto it = taken.find(key);
            if (it != taken.end() && it->second >= perKey)
                return nullptr;
        }
        for (const auto& key : keys)
            ++taken[key];
    }
    // The slot object itself is nothing: its deleter gives the slots back.
    return Slot(static_cast<void*>(this), [this, keys](void*) { Give(keys); });
}

int AnswerSlots::Taken(const std::string& key)
{
    const std::lock_guard<std::mutex> lock(mutex);
    const auto it = taken.find(key);
    return it != taken.end() ? it->second : 0;
}

void AnswerSlots::Give(const std::vector<std::string>& keys)
{
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& key : keys)
    {
        const auto it = taken.find(key);
        // Erasing at zero keeps idle keys out of the map.
        if (it != taken.end() && --it->second <= 0)
            taken.erase(it);
    }
}

} // namespace nrserver
