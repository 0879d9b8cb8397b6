#pragma once

#include "interfaces/NRTypes.h"

#include <cstdint>

namespace nr
{

class VLXPersistDDX;

/** The exchange side of a persisted object: Persist reads or writes the fields of one schema
    version, in a fixed order, through the field exchange it is given. */
class IVLXPersist
{
public:
    virtual ~IVLXPersist() = default;

    /** Runs before the object is saved or loaded as a child of another object. */
    virtual Result OnPersistBegin(VLXPersistDDX& ddx)
    {
        (void)ddx;
        return 0;
    }
    /** Runs after the object was saved or loaded as a child of another object. */
    virtual Result OnPersistEnd(VLXPersistDDX& ddx)
    {
        (void)ddx;
        return 0;
    }
    /** Exchanges the fields that this schema version adds; the first failing step ends it with
        its code (see NR_PERSIST in foundation/persist/VLXPersistDDX.h). */
    [[nodiscard]] virtual Result Persist(std::uint16_t version, VLXPersistDDX& ddx) = 0;
};

} // namespace nr
