/*
 * Small persistable objects that the persistence tests store and load. Each has one Persist for
 * both directions, so the order of the calls in it is the stored order and has to suit saving and
 * loading alike. Returning 0 from NeedTOCEntry asks for an entry in the table of contents; the
 * versioned object leaves that method alone and gets none.
 */
#pragma once

#include "foundation/persist/VLXDocCompatibility.h"
#include "foundation/persist/VLXPersistDDX.h"
#include "foundation/persist/VLXPersistObject.h"

#include <memory>
#include <string>
#include <vector>

namespace nr::test
{

/** One version, no fields. */
class EmptyObject : public VLXPersistObject
{
public:
    std::uint32_t GetChunkID() const override { return MakeChunkID("empt"); }
    Result Persist(std::uint16_t, VLXPersistDDX&) override { return kResult_Success; }
};

/** A leaf that keeps a table-of-contents entry. */
class KidObject : public VLXPersistObject
{
public:
    static constexpr std::uint32_t kID = MakeChunkID("kid_");
    explicit KidObject(std::int32_t v = 0) : value(v) {}
    int NeedTOCEntry() const override { return 0; }
    std::uint32_t GetChunkID() const override { return kID; }
    Result Persist(std::uint16_t, VLXPersistDDX& ddx) override
    {
        NR_PERSIST(ddx.PersistInt32(&value));
        return kResult_Success;
    }
    std::int32_t value;
};

/** Two schema versions; version 0 may be told to read only its first field. */
class VersionedObject : public VLXPersistObject
{
public:
    static constexpr std::uint32_t kID = MakeChunkID("vers");
    std::uint32_t GetChunkID() const override { return kID; }
    // A save writes the parts of both versions: version 0 holds a and a2, 8 bytes, and version 1
    // holds b, 4 bytes. Neither branch repeats the fields of the other.
    std::uint16_t GetSchemaVersion() const override { return 1; }
    Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override
    {
        if (version == 0)
        {
            NR_PERSIST(ddx.PersistInt32(&a));
            // Leaving a2 unread ends a load 4 bytes short of the version 0 data, so the caller has
            // to move past the rest.
            if (!readOnlyFirst)
                NR_PERSIST(ddx.PersistInt32(&a2));
        }
        else
        {
            NR_PERSIST(ddx.PersistInt32(&b));
        }
        return kResult_Success;
    }
    std::int32_t a = 0, a2 = 0, b = 0;
    bool readOnlyFirst = false;
};

/** A small document-like tree: a header, a name and a counted list of children. */
class ParentObject : public VLXPersistObject
{
public:
    static constexpr std::uint32_t kID = MakeChunkID("prnt");
    std::uint32_t GetChunkID() const override { return kID; }
    int NeedTOCEntry() const override { return 0; }
    Result Persist(std::uint16_t, VLXPersistDDX& ddx) override
    {
        NR_PERSIST(ddx.PersistObject(&header));
        NR_PERSIST(ddx.PersistString(&name));
        // The count goes ahead of the kids because a load needs it to know how many follow.
        // Loading overwrites the value taken from the list.
        auto count = std::uint32_t(kids.size());
        NR_PERSIST(ddx.PersistInt32(&count));
        if (!ddx.IsStoring())
        {
            kids.clear();
            for (std::uint32_t i = 0; i < count; ++i)
            {
                auto kid = std::make_unique<KidObject>();
                NR_PERSIST(ddx.PersistObject(kid.get()));
                kids.push_back(std::move(kid));
            }
            return kResult_Success;
        }
        for (auto& kid : kids)
            NR_PERSIST(ddx.PersistObject(kid.get()));
        return kResult_Success;
    }
    VLXDocCompatibility header;
    std::string name;
    std::vector<std::unique_ptr<KidObject>> kids;
};

// The kid values come out as 10, 11 and 12. Kids are appended, so a second call on the same parent
// leaves six.
inline void FillParent(ParentObject& parent)
{
    (void)parent.header.SetInfo(std::int32_t(MakeChunkID("p=nr")), "App", "1.0.1", "1.0", "1.0", "1.0");
    parent.name = "sketch";
    for (int i = 0; i < 3; ++i)
        parent.kids.push_back(std::make_unique<KidObject>(10 + i));
}

} // namespace nr::test
