#pragma once

#include "foundation/persist/VLXPersistObject.h"

#include <string>

namespace nr
{

/** The header a document keeps as the first child of its top-level chunk: which application wrote it,
    in which version, and three more version texts. Saved with two schema versions (0 and 1), so its
    chunk is always the versioned layout: an outer 'docc' holding a nested 'docc' per version. */
class VLXDocCompatibility : public VLXPersistObject
{
public:
    static constexpr std::uint32_t kChunkID = MakeChunkID("docc");

    VLXDocCompatibility() = default;

    /** Sets the six version 0 fields and empties the version 1 string. */
    Result SetInfo(std::int32_t signature, const std::string& applicationName, const std::string& applicationVersion,
                   const std::string& version3, const std::string& version4, const std::string& version5);

    std::int32_t GetSignature() const { return signature; }
    const std::string& GetApplicationName() const { return applicationName; }
    const std::string& GetApplicationVersion() const { return applicationVersion; }
    const std::string& GetVersion3() const { return version3; }
    const std::string& GetVersion4() const { return version4; }
    const std::string& GetVersion5() const { return version5; }
    const std::string& GetVersion1String() const { return version1String; }

    int NeedTOCEntry() const override { return 0; }
    std::uint16_t GetSchemaVersion() const override { return 1; }
    std::uint16_t GetOldestSchemaVersion() const override { return 0; }
    std::uint32_t GetChunkID() const override { return kChunkID; }

    /** Version 0: signature and five strings; version 1: one string; any other version gives 1. */
    Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;

private:
    std::int32_t signature = 0;
    std::string applicationName;
    std::string applicationVersion;
    std::string version3;
    std::string version4;
    std::string version5;
    std::string version1String;
};

} // namespace nr
