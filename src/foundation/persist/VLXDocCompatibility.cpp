/*
 * Fills and persists a document header whose fields are split over two schema versions. SetInfo
 * changes the fields in memory only; Persist hands the address of each field to the VLXPersistDDX,
 * so one list of calls serves loading as well as storing.
 */
#include "foundation/persist/VLXDocCompatibility.h"

#include "foundation/persist/VLXPersistDDX.h"

namespace nr
{

Result VLXDocCompatibility::SetInfo(std::int32_t newSignature, const std::string& name, const std::string& version,
                                    const std::string& text3, const std::string& text4, const std::string& text5)
{
    signature = newSignature;
    applicationName = name;
    applicationVersion = version;
    version3 = text3;
    version4 = text4;
    version5 = text5;
    version1String.clear();
    return kResult_Success;
}

Result VLXDocCompatibility::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    // The calls run in the order of the stored fields, so reordering them would make existing
    // documents load wrongly.
    switch (version)
    {
    case 0:
        NR_PERSIST(ddx.PersistInt32(&signature));
        NR_PERSIST(ddx.PersistString(&applicationName));
        NR_PERSIST(ddx.PersistString(&applicationVersion));
        NR_PERSIST(ddx.PersistString(&version3));
        NR_PERSIST(ddx.PersistString(&version4));
        NR_PERSIST(ddx.PersistString(&version5));
        return kResult_Success;
    case 1:
        NR_PERSIST(ddx.PersistString(&version1String));
        return kResult_Success;
    default:
        NR_PERSIST(kResult_Error);
        return kResult_Error;
    }
}

} // namespace nr
