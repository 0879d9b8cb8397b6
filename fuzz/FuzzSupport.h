#pragma once

// Shared by every fuzz target: the private HOME the loaders write into, an in-memory stream and a holder
// chunk that loads one object the way its owner does.

#include "MemoryStream.h"
#include "foundation/persist/VLXPersistDDX.h"
#include "foundation/persist/VLXPersistObject.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nr::fuzz
{

/** Once per process: HOME (and the folder shared by all users) point at a fresh temporary folder that is
    removed at exit, and JUCE is started, so the loaders find their settings, ideas root and library there
    and never touch the user's own files. Returns that folder. */
juce::File PrivateHome();

/** A scratch folder below the private HOME, emptied on every call. */
juce::File ScratchFolder();

/** Makes file hold exactly the given bytes, in place (no temporary file and rename: those cost more than
    most inputs). False when it cannot be written. */
bool WriteWhole(const juce::File& file, const void* data, std::size_t size);

inline test::MemoryStream StreamOf(const std::uint8_t* data, std::size_t size)
{
    return test::MemoryStream(std::vector<std::uint8_t>(data, data + size));
}

/** Holds one child chunk as a document does, so the child's OnPersistBegin and OnPersistEnd run. */
class Holder : public VLXPersistObject
{
public:
    explicit Holder(VLXPersistStream* childIn) : child(childIn) {}
    std::uint32_t GetChunkID() const override { return MakeChunkID("fuzz"); }
    Result Persist(std::uint16_t, VLXPersistDDX& ddx) override { return ddx.PersistObject(child); }

private:
    VLXPersistStream* child;
};

/** Loads input as the payload of a holder chunk around object; on success saves the object again, so state
    a hostile file left behind is walked once more. */
inline Result LoadHeld(VLXPersistStream& object, const std::uint8_t* data, std::size_t size)
{
    Holder holder(&object);
    auto stream = StreamOf(data, size);
    const auto result = holder.Load(&stream);
    if (result == kResult_Success)
    {
        test::MemoryStream again;
        (void)holder.Save(&again, false);
    }
    return result;
}

} // namespace nr::fuzz
