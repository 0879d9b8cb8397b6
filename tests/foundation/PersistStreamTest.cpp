/*
 * Pins the binary chunk format byte for byte and checks how loading copes with newer, foreign and
 * damaged data. A chunk starts with a 14-byte little-endian header: an 8-byte size that includes
 * the header, a 4-byte ID and a 2-byte version. An object at version 0 is one flat chunk; at a
 * higher version an outer chunk holds one nested chunk per version, from 0 up. The same Persist
 * method serves saving and loading, with the VLXPersistDDX flags choosing the direction. Many
 * tests build bytes by hand, load them through a memory stream and check the result code and the
 * final position.
 */
#include "MemoryStream.h"
#include "PersistTestObjects.h"
#include "TestSupport.h"
#include "foundation/basics/Debug.h"
#include "foundation/persist/VLXDocCompatibility.h"
#include "foundation/persist/VLXFileStream.h"
#include "foundation/persist/VLXNullWriteStream.h"
#include "foundation/persist/VLXPersistDDX.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace nr
{
namespace
{

using test::AppendHeader;
using test::AppendU32;
using test::Bytes;
using test::MemoryStream;

/** Runs f with a file logger installed and returns what reached the log. */
std::string CaptureLog(const std::function<void()>& f)
{
    test::TempFolder dir;
    const auto file = dir / "capture.log";
    SetLogFile(file.getFullPathName().toStdString(), "capture");
    f();
    SetLogFile("", "");
    return file.loadFileAsString().toStdString();
}

/** A field-per-kind object that shows every fixed encoding. */
class FieldsObject : public VLXPersistObject
{
public:
    std::uint32_t GetChunkID() const override { return MakeChunkID("flds"); }
    // The order of these calls is the stored layout, for loading as well as saving. Swapping two
    // of them would change the bytes and make data already stored load into the wrong fields.
    Result Persist(std::uint16_t, VLXPersistDDX& ddx) override
    {
        NR_PERSIST(ddx.PersistByte(&byte));
        NR_PERSIST(ddx.PersistInt16(&shortValue));
        NR_PERSIST(ddx.PersistInt32(&intValue));
        NR_PERSIST(ddx.PersistDouble(&doubleValue));
        NR_PERSIST(ddx.PersistUInt64(&bigValue));
        NR_PERSIST(ddx.PersistBool(&flag));
        NR_PERSIST(ddx.PersistString(&text));
        return kResult_Success;
    }
    std::uint8_t byte = 0;
    std::int16_t shortValue = 0;
    std::int32_t intValue = 0;
    double doubleValue = 0;
    std::uint64_t bigValue = 0;
    bool flag = false;
    std::string text;
};

class StringObject : public VLXPersistObject
{
public:
    std::uint32_t GetChunkID() const override { return MakeChunkID("strg"); }
    Result Persist(std::uint16_t, VLXPersistDDX& ddx) override
    {
        NR_PERSIST(ddx.PersistString(&text));
        return kResult_Success;
    }
    std::string text;
};

TEST(ChunkFormat, EmptyObjectIsExactlyAHeader)
{
    // The first letter goes into the highest byte: 'd' is 0x64. Stored little-endian, an ID
    // therefore appears reversed, which is why empt reads t, p, m, e in the bytes below.
    EXPECT_EQ(MakeChunkID("docu"), 0x646F6375u);
    test::EmptyObject object;
    MemoryStream stream;
    ASSERT_EQ(object.Save(&stream, true), kResult_Success);
    EXPECT_EQ(stream.bytes, Bytes({14, 0, 0, 0, 0, 0, 0, 0, 't', 'p', 'm', 'e', 0, 0}));
    std::uint64_t size = 99;
    // The persist size leaves out the object's own header: 0 here, although the saved chunk is 14
    // bytes.
    ASSERT_EQ(object.GetPersistSize(&size), kResult_Success);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(object.Save(nullptr, true), kResult_Param);
    EXPECT_EQ(object.GetPersistSize(nullptr), kResult_Param);
}

TEST(FieldExchange, EveryKindHasItsExactEncodingAndRoundTrips)
{
    FieldsObject out;
    out.byte = 0xAB;
    out.shortValue = -2;
    out.intValue = 0x01020304;
    out.doubleValue = 1.5;
    out.bigValue = 0x1122334455667788ull;
    out.flag = true;
    out.text = "abc";
    MemoryStream stream;
    ASSERT_EQ(out.Save(&stream, true), kResult_Success);

    std::vector<std::uint8_t> expected;
    AppendHeader(expected, 14 + 32, MakeChunkID("flds"), 0);
    // Field by field: AB; -2 as FE FF; 0x01020304 lowest byte first; 1.5 as the IEEE double
    // 3FF8000000000000, so six zeros, F8, 3F; the 64-bit value from 88 to 11; 1 for true; then
    // length 4, which counts the closing zero, and abc with that zero. That makes 1 + 2 + 4 + 8 +
    // 8 + 1 + 8 = 32 bytes.
    const auto payload = Bytes({0xAB, 0xFE, 0xFF, 0x04, 0x03, 0x02, 0x01, 0,    0, 0, 0, 0, 0,   0xF8, 0x3F, 0x88,
                                0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x01, 4, 0, 0, 0, 'a', 'b',  'c',  0});
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(stream.bytes, expected);

    std::uint64_t size = 0;
    ASSERT_EQ(out.GetPersistSize(&size), kResult_Success);
    EXPECT_EQ(size, 32u);

    FieldsObject in;
    stream.position = 0;
    ASSERT_EQ(in.Load(&stream), kResult_Success);
    EXPECT_EQ(in.byte, out.byte);
    EXPECT_EQ(in.shortValue, out.shortValue);
    EXPECT_EQ(in.intValue, out.intValue);
    EXPECT_EQ(in.doubleValue, out.doubleValue);
    EXPECT_EQ(in.bigValue, out.bigValue);
    EXPECT_EQ(in.flag, out.flag);
    EXPECT_EQ(in.text, out.text);
    EXPECT_EQ(stream.position, stream.bytes.size());
}

TEST(FieldExchange, StoredStrings)
{
    MemoryStream stream;
    VLXPersistDDX ddx(&stream, true, false);
    std::string empty;
    // An empty string and a missing one are stored differently: the first as length 1 plus its
    // zero, 5 bytes, the second as length 0 with nothing after it, 4 bytes.
    ASSERT_EQ(ddx.PersistString(&empty), kResult_Success);
    ASSERT_EQ(ddx.PersistString(nullptr), kResult_Success);
    EXPECT_EQ(stream.bytes, Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(FieldExchange, LoadedStrings)
{
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Result result;
        std::string text;
        std::uint64_t consumed;
    };
    // The length field decides how many bytes are consumed, the first zero only where the text
    // ends: in the third case length 5 gives the text a, yet 4 + 5 = 9 bytes are passed. A closing
    // zero is not required. A length larger than the remaining data fails with just the 4 length
    // bytes consumed, and a length field that is itself cut short consumes nothing.
    const Case cases[] = {
        {"empty", Bytes({1, 0, 0, 0, 0, 'x'}), kResult_Success, "", 5},
        {"absent", Bytes({0, 0, 0, 0, 'x'}), kResult_Success, "", 4},
        {"cut at zero", Bytes({5, 0, 0, 0, 'a', 0, 'b', 'c', 0, 'x'}), kResult_Success, "a", 9},
        {"no zero", Bytes({3, 0, 0, 0, 'a', 'b', 'c'}), kResult_Success, "abc", 7},
        {"length beyond data", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a'}), kResult_Error, "old", 4},
        {"one byte short", Bytes({3, 0, 0, 0, 'a', 'b'}), kResult_Error, "old", 4},
        {"truncated length", Bytes({3, 0}), kResult_Error, "old", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MemoryStream stream(c.bytes);
        VLXPersistDDX ddx(&stream, false, true);
        std::string text = "old";
        EXPECT_EQ(ddx.PersistString(&text), c.result);
        if (c.result == kResult_Success)
        {
            EXPECT_EQ(text, c.text);
        }
        EXPECT_EQ(stream.position, c.consumed);
    }

    MemoryStream stream(Bytes({1, 0, 0, 0, 0}));
    VLXPersistDDX loading(&stream, false, true);
    // Null is an error when loading, though saving accepts it, and it is refused before a byte is
    // read.
    EXPECT_EQ(loading.PersistString(nullptr), kResult_Param);
    EXPECT_EQ(stream.position, 0u);
}

TEST(FieldExchange, BoolsNullsAndMissingStreams)
{
    // The byte is 7, neither 0 nor 1: a bool also loads as true from a nonzero value other than
    // the 1 that saving writes.
    MemoryStream stream(Bytes({7}));
    VLXPersistDDX loading(&stream, false, true);
    bool flag = false;
    ASSERT_EQ(loading.PersistBool(&flag), kResult_Success);
    EXPECT_TRUE(flag);

    std::int32_t value = 0;
    EXPECT_EQ(loading.PersistInt32(static_cast<std::int32_t*>(nullptr)), kResult_Error);
    VLXPersistDDX noStream(static_cast<IBasicStream*>(nullptr), true, false);
    std::string text;
    test::EmptyObject child;
    EXPECT_EQ(noStream.PersistInt32(&value), kResult_Error);
    EXPECT_EQ(noStream.PersistString(&text), kResult_Error);
    EXPECT_EQ(noStream.PersistObject(&child), kResult_Error);
    EXPECT_EQ(loading.PersistObject(nullptr), kResult_Param);
}

TEST(FieldExchange, StringLengthCannotReachPastItsChunk)
{
    // The chunk holds 5 payload bytes but its string claims 100; more data follows the chunk in the stream.
    std::vector<std::uint8_t> bytes;
    AppendHeader(bytes, 14 + 5, MakeChunkID("strg"), 0);
    AppendU32(bytes, 100);
    bytes.push_back('a');
    // The 200 extra bytes matter: the stream does hold 100 bytes after the length field, so a
    // check against the stream's end alone would accept the string. Only the chunk's end at 14 + 5
    // = 19 rules it out.
    bytes.resize(bytes.size() + 200, 'z');
    MemoryStream stream(bytes);
    StringObject object;
    EXPECT_EQ(object.Load(&stream), kResult_Error);
    EXPECT_EQ(stream.position, 19u); // past the bad chunk
}

TEST(ChunkFormat, DocumentHeaderIsTwoNestedVersions)
{
    VLXDocCompatibility header;
    ASSERT_EQ(header.SetInfo(std::int32_t(MakeChunkID("p=nr")), "App", "1.0.1", "1.0", "1.0", "1.0"), kResult_Success);
    MemoryStream stream;
    ASSERT_EQ(header.Save(&stream, true), kResult_Success);
    const auto& b = stream.bytes;
    // Outer header 14, version 0 chunk 60, version 1 chunk 19. Version 0 is 14 for its header, 4
    // for the signature, 8 for App, 10 for 1.0.1 and 3 x 8 for the other strings; version 1 is 14
    // plus an empty string of 5. The nested chunks thus start at offsets 14 and 74, each with its
    // size at +0, ID at +8 and version at +12.
    ASSERT_EQ(b.size(), 93u);
    const std::uint32_t docc = MakeChunkID("docc");
    EXPECT_EQ(test::ReadU64At(b, 0), 93u);
    EXPECT_EQ(test::ReadU32At(b, 8), docc);
    EXPECT_EQ(b[12], 1);
    EXPECT_EQ(test::ReadU64At(b, 14), 60u);
    EXPECT_EQ(test::ReadU32At(b, 22), docc);
    EXPECT_EQ(b[26], 0);
    EXPECT_EQ(test::ReadU32At(b, 28), MakeChunkID("p=nr"));
    EXPECT_EQ(test::ReadU32At(b, 32), 4u); // "App" + zero
    EXPECT_EQ(test::ReadU64At(b, 74), 19u);
    EXPECT_EQ(b[86], 1);
    EXPECT_EQ(test::ReadU32At(b, 88), 1u); // the empty version 1 string
    EXPECT_EQ(b[92], 0);

    std::uint64_t size = 0;
    ASSERT_EQ(header.GetPersistSize(&size), kResult_Success);
    // Nested headers do count: 93 less only the outer 14.
    EXPECT_EQ(size, 79u);

    VLXDocCompatibility loaded;
    stream.position = 0;
    ASSERT_EQ(loaded.Load(&stream), kResult_Success);
    EXPECT_EQ(loaded.GetSignature(), std::int32_t(MakeChunkID("p=nr")));
    EXPECT_EQ(loaded.GetApplicationName(), "App");
    EXPECT_EQ(loaded.GetApplicationVersion(), "1.0.1");
    EXPECT_EQ(loaded.GetVersion5(), "1.0");
    EXPECT_TRUE(loaded.IsClean());

    MemoryStream scratch;
    VLXPersistDDX ddx(&scratch, true, false);
    testing::internal::CaptureStdout();
    // The highest version here is 1, so asking for 2 must fail. The message goes to stdout, hence
    // the capture around the call.
    EXPECT_EQ(header.Persist(2, ddx), kResult_Error);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("PersistDDX error 1\r\n"), std::string::npos);
}

TEST(ChunkLoad, NewerVersionsAreReadAsFarAsKnownAndPassedOver)
{
    const std::uint32_t docc = MakeChunkID("docc");
    std::vector<std::uint8_t> v0;
    AppendU32(v0, 42);
    for (const char* s : {"N", "V", "3", "4", "5"})
    {
        AppendU32(v0, 2);
        v0.push_back(std::uint8_t(s[0]));
        v0.push_back(0);
    }
    std::vector<std::uint8_t> bytes;
    AppendHeader(bytes, 14 + (14 + v0.size()) + (14 + 6) + (14 + 3), docc, 2);
    AppendHeader(bytes, 14 + v0.size(), docc, 0);
    bytes.insert(bytes.end(), v0.begin(), v0.end());
    AppendHeader(bytes, 14 + 6, docc, 1);
    for (int c : {2, 0, 0, 0, int('x'), 0})
        bytes.push_back(std::uint8_t(c));
    // Version 2 is unknown to the class, which knows 0 and 1. Its three bytes cannot be
    // interpreted, so loading has to use the chunk size to step over them and still succeed.
    AppendHeader(bytes, 14 + 3, docc, 2);
    bytes.insert(bytes.end(), {9, 9, 9});
    const auto end = bytes.size();
    bytes.push_back(0xEE); // whatever follows the chunk

    MemoryStream stream(bytes);
    VLXDocCompatibility header;
    ASSERT_EQ(header.Load(&stream), kResult_Success);
    EXPECT_EQ(header.GetSignature(), 42);
    EXPECT_EQ(header.GetApplicationName(), "N");
    EXPECT_EQ(header.GetVersion1String(), "x");
    EXPECT_EQ(stream.position, end);
}

TEST(ChunkLoad, ForeignChunkIsReportedAndSkipped)
{
    std::vector<std::uint8_t> bytes;
    AppendHeader(bytes, 20, MakeChunkID("xxxx"), 0);
    // 6 payload bytes belong to the chunk and 10 lie after it. Ending at 20 rather than 30 shows
    // that the skip follows the claimed size, not the end of the stream.
    bytes.resize(bytes.size() + 6 + 10, 0);
    MemoryStream stream(bytes);
    test::EmptyObject object;
    Result result = kResult_Success;
    const auto log = CaptureLog([&] { result = object.Load(&stream); });
    EXPECT_EQ(result, kResult_Error);
    EXPECT_EQ(stream.position, 20u);
    EXPECT_NE(log.find("VLXPersistStream::internalLoad: Invalid chunk header detected!"), std::string::npos);
}

TEST(ChunkLoad, VersionThatReadsLessIsResyncedToItsChunkEnd)
{
    test::VersionedObject out;
    out.a = 1;
    out.a2 = 2;
    out.b = 3;
    MemoryStream stream;
    ASSERT_EQ(out.Save(&stream, true), kResult_Success);
    ASSERT_EQ(stream.bytes.size(), 14u + 22u + 18u);

    test::VersionedObject in;
    // Makes version 0 read a but not a2. Reading stops at 14 + 14 + 4 = 32 while the chunk ends at
    // 14 + 22 = 36; without the move to 36 the header of version 1 would be read 4 bytes early.
    // The mismatch is logged, but the load still succeeds.
    in.readOnlyFirst = true;
    stream.position = 0;
    Result result = kResult_Success;
    const auto log = CaptureLog([&] { result = in.Load(&stream); });
    EXPECT_EQ(result, kResult_Success);
    EXPECT_EQ(in.a, 1);
    EXPECT_EQ(in.b, 3);
    EXPECT_EQ(stream.position, stream.bytes.size());
    const std::string expected = "Object (ID=" + std::to_string(test::VersionedObject::kID) +
                                 ", Schema=0) read more or less than the expected amount of data. "
                                 "(Expected Position=36, Actual=32)";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_NE(log.find("Resetting file pointer before proceeding."), std::string::npos);
}

TEST(ChunkLoad, EmptyVersionPayloadIsNotResynced)
{
    // The version 1 chunk claims no payload, yet its Persist reads one field: the bytes after the chunk.
    std::vector<std::uint8_t> bytes;
    // The outer chunk ends at 50 and the nested version 1 chunk is a bare header, so the value 3
    // lies in the 4 bytes after both. With a claimed payload of 0 the position is not corrected,
    // and b is read from there.
    AppendHeader(bytes, 14 + 22 + 14, test::VersionedObject::kID, 1);
    AppendHeader(bytes, 22, test::VersionedObject::kID, 0);
    AppendU32(bytes, 1);
    AppendU32(bytes, 2);
    AppendHeader(bytes, 14, test::VersionedObject::kID, 1);
    AppendU32(bytes, 3);
    MemoryStream stream(bytes);
    test::VersionedObject in;
    Result result = kResult_Error;
    const auto log = CaptureLog([&] { result = in.Load(&stream); });
    EXPECT_EQ(result, kResult_Success);
    EXPECT_EQ(in.b, 3);
    EXPECT_EQ(stream.position, bytes.size()); // where Persist left it, not back at the chunk's end
    EXPECT_EQ(log.find("read more or less"), std::string::npos);
}

/** A stream whose position runs one byte ahead of what is written. */
class SkippingStream : public MemoryStream
{
public:
    Result Write(const void* source, std::uint64_t count) override
    {
        const Result result = MemoryStream::Write(source, count);
        // MemoryStream::Write has already moved the position past the data; one more step makes
        // the distance covered larger than the bytes written, which saving has to notice.
        ++position;
        return result;
    }
};

TEST(ChunkSave, SizeThatDoesNotMatchTheStreamGives21)
{
    SkippingStream flat;
    test::EmptyObject empty;
    EXPECT_EQ(empty.Save(&flat, true), kResult_SizeMismatch);
    SkippingStream nested;
    test::VersionedObject versioned;
    EXPECT_EQ(versioned.Save(&nested, true), kResult_SizeMismatch);
}

TEST(ChunkLoad, LoadInstanceOnAPlainStreamReadsNothing)
{
    test::KidObject out(5);
    MemoryStream memory;
    ASSERT_EQ(out.Save(&memory, true), kResult_Success);
    test::TempFolder dir;
    const auto path = (dir / "plain.bin").getFullPathName().toStdString();
    {
        VLXFileStream file(path, IFileStream::kModeWrite);
        ASSERT_EQ(file.Write(memory.bytes.data(), memory.bytes.size()), kResult_Success);
    }
    VLXFileStream file(path, IFileStream::kModeRead);
    test::KidObject in(0);
    // LoadInstance reports success here without moving the stream or changing the object, so its
    // result code alone does not tell a caller that anything was loaded.
    EXPECT_EQ(in.LoadInstance(&file, 0, false), kResult_Success);
    std::uint64_t position = 99;
    ASSERT_EQ(file.Tell(&position), kResult_Success);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(in.value, 0);
    EXPECT_EQ(in.Load(&file), kResult_Success); // an ordinary load reads at the position
    EXPECT_EQ(in.value, 5);
}

TEST(CountingStream, SizeIsTheLargestPositionReached)
{
    VLXNullWriteStream counter;
    const char data[8] = {};
    // Three writes reach 8 + 4 + 2 = 14. After the seek to 0 another 8 bytes bring the position
    // only to 8, so the largest position stays 14; had the counter added up the writes, it would
    // give 22.
    ASSERT_EQ(counter.Write(data, 8), kResult_Success);
    ASSERT_EQ(counter.Write(data, 4), kResult_Success);
    ASSERT_EQ(counter.Write(data, 2), kResult_Success);
    ASSERT_EQ(counter.Seek(0), kResult_Success);
    ASSERT_EQ(counter.Write(data, 8), kResult_Success);
    std::uint64_t position = 0;
    ASSERT_EQ(counter.Tell(&position), kResult_Success);
    EXPECT_EQ(position, 8u);
    ASSERT_EQ(counter.Seek(14), kResult_Success);
    EXPECT_EQ(counter.GetMaxPosition(), 14u);
    char buffer[1];
    std::uint64_t length = 0;
    EXPECT_EQ(counter.Read(buffer, 1), kResult_NotImpl);
    EXPECT_EQ(counter.GetLength(&length), kResult_NotImpl);
}

TEST(ChunkLoad, FailingChildReportsItsCodeAndLeavesTheStreamPastIt)
{
    std::vector<std::uint8_t> bytes;
    // The chunk is 14 + 4 = 18 bytes and the parent's field follows at 18. The child's failure is
    // passed on, but the position still moves to the chunk's end, so a caller that carries on
    // reads 99 and not the leftover 7.
    AppendHeader(bytes, 18, MakeChunkID("bad!"), 0);
    AppendU32(bytes, 7);
    AppendU32(bytes, 99); // the parent's next field
    MemoryStream stream(bytes);
    VLXPersistDDX ddx(&stream, false, true);
    test::KidObject kid;
    testing::internal::CaptureStdout();
    const Result result = ddx.PersistObject(&kid);
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, kResult_Error);
    EXPECT_NE(out.find("PersistDDX error 1\r\n"), std::string::npos);
    EXPECT_EQ(stream.position, 18u);
    std::int32_t next = 0;
    ASSERT_EQ(ddx.PersistInt32(&next), kResult_Success);
    EXPECT_EQ(next, 99);
}

TEST(ChunkLoad, DocumentTreeRoundTrips)
{
    test::ParentObject out;
    test::FillParent(out);
    MemoryStream stream;
    ASSERT_EQ(out.Save(&stream, true), kResult_Success);
    test::ParentObject in;
    stream.position = 0;
    ASSERT_EQ(in.Load(&stream), kResult_Success);
    EXPECT_EQ(in.name, "sketch");
    ASSERT_EQ(in.kids.size(), 3u);
    EXPECT_EQ(in.kids[2]->value, 12);
    EXPECT_EQ(in.header.GetApplicationVersion(), "1.0.1");
    EXPECT_EQ(stream.position, stream.bytes.size());
}

TEST(ChunkSkip, MovesPastTheChunkAndRefusesImpossibleSizes)
{
    // A size covers its header, so 14 is the minimum and 8 and 13 are refused; 40 ends exactly at
    // the stream's end and passes, 41 is one too many. The all-ones size would wrap around if it
    // were simply added to a nonzero position. A refused skip leaves the position at 0.
    struct Case
    {
        std::uint64_t size;
        Result result;
        std::uint64_t position;
    };
    // 40 bytes of stream; the skip starts at offset 0.
    const Case cases[] = {{20, kResult_Success, 20}, {40, kResult_Success, 40}, {8, kResult_Error, 0},
                          {13, kResult_Error, 0},    {41, kResult_Error, 0},    {~0ull, kResult_Error, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        std::vector<std::uint8_t> bytes;
        AppendHeader(bytes, c.size, MakeChunkID("empt"), 0);
        bytes.resize(40, 0);
        MemoryStream stream(bytes);
        test::EmptyObject object;
        EXPECT_EQ(object.Skip(&stream), c.result);
        EXPECT_EQ(stream.position, c.position);
    }
    test::EmptyObject object;
    EXPECT_EQ(object.Skip(nullptr), kResult_Param);
    EXPECT_EQ(object.Load(nullptr), kResult_Param);
}

std::vector<std::uint8_t> SavedParent()
{
    test::ParentObject parent;
    test::FillParent(parent);
    MemoryStream stream;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in void
    // functions.
    EXPECT_EQ(parent.Save(&stream, true), kResult_Success);
    return stream.bytes;
}

/** Loads bytes as a parent object; the load must end, without a sanitizer report. */
Result LoadParent(const std::vector<std::uint8_t>& bytes)
{
    MemoryStream stream(bytes);
    test::ParentObject parent;
    return parent.Load(&stream);
}

TEST(HostileInput, MalformedChunksFailWithAnErrorCode)
{
    const std::uint32_t prnt = test::ParentObject::kID;
    const std::uint32_t docc = MakeChunkID("docc");
    auto header = [](std::uint64_t size, std::uint32_t id, std::uint16_t version)
    {
        std::vector<std::uint8_t> out;
        AppendHeader(out, size, id, version);
        return out;
    };
    auto concat = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto padded = [](std::vector<std::uint8_t> a, size_t extra)
    {
        a.resize(a.size() + extra, 0);
        return a;
    };
    // The claimed length is 0x7FFFFFFF with a single byte behind it. It is loaded as a
    // StringObject after the table, since the table's cases load as a parent.
    const std::vector<std::uint8_t> stringTooLong =
        concat(header(14 + 4 + 1, MakeChunkID("strg"), 0), Bytes({0xFF, 0xFF, 0xFF, 0x7F, 'a'}));
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // In the cases with a 46-byte child the sizes around the damage add up: parent 60 = 14 + 46,
    // child 46 = 14 + 32, and an intact nested chunk would be 32 = 14 + 18. The last case has
    // matching sizes throughout and fails on a nested version 5 inside an outer version 1.
    const Case cases[] = {
        {"empty", {}},
        {"half a header", Bytes({20, 0, 0, 0, 0})},
        {"size zero", padded(header(0, prnt, 0), 40)},
        {"size below a header", padded(header(13, prnt, 0), 40)},
        {"size of all ones", padded(header(~0ull, prnt, 0), 40)},
        {"size past the end", padded(header(1000, prnt, 0), 40)},
        {"child size zero", padded(concat(header(60, prnt, 0), header(0, docc, 1)), 32)},
        {"child nested size zero",
         padded(concat(concat(header(60, prnt, 0), header(46, docc, 1)), header(0, docc, 0)), 18)},
        {"child nested size huge",
         padded(concat(concat(header(60, prnt, 0), header(46, docc, 1)), header(~0ull, docc, 0)), 18)},
        {"child nested run shorter than a header",
         padded(concat(concat(header(60, prnt, 0), header(24, docc, 1)), header(10, docc, 0)), 22)},
        {"child nested version above outer",
         padded(concat(concat(header(60, prnt, 0), header(46, docc, 1)), header(32, docc, 5)), 18)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_NE(LoadParent(c.bytes), kResult_Success);
    }
    MemoryStream stream(stringTooLong);
    StringObject strings;
    EXPECT_EQ(strings.Load(&stream), kResult_Error);
}

TEST(HostileInput, EveryTruncationOfADocumentFails)
{
    const auto good = SavedParent();
    // Control: the whole document loads, so the failures in the loop come from the missing bytes
    // alone.
    ASSERT_EQ(LoadParent(good), kResult_Success);
    for (size_t length = 0; length < good.size(); ++length)
    {
        SCOPED_TRACE(length);
        EXPECT_NE(LoadParent(std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(length))),
                  kResult_Success);
    }
}

TEST(HostileInput, CorruptedBytesNeverHangOrCrash)
{
    const auto good = SavedParent();
    std::mt19937 random(1234);
    // Every byte overwritten with a few values that matter for sizes and lengths.
    for (size_t at = 0; at < good.size(); ++at)
        for (std::uint8_t value : {std::uint8_t(0x00), std::uint8_t(0x0D), std::uint8_t(0x7F), std::uint8_t(0xFF)})
        {
            // Starts again from the good bytes, so at most one position differs at a time. The
            // result is ignored: a changed byte inside a plain value can still load.
            auto bytes = good;
            bytes[at] = value;
            (void)LoadParent(bytes);
        }
    // Random garbage behind a valid top-level header, and pure garbage.
    for (int round = 0; round < 300; ++round)
    {
        std::vector<std::uint8_t> bytes(size_t(random() % 200));
        for (auto& b : bytes)
            b = std::uint8_t(random());
        // Even rounds get a top-level header whose size matches the buffer, so the load gets past
        // that header and into the random content. Below 14 bytes there is no room for one.
        if (round % 2 == 0 && bytes.size() >= 14)
        {
            std::vector<std::uint8_t> head;
            AppendHeader(head, bytes.size(), test::ParentObject::kID, 0);
            std::copy(head.begin(), head.end(), bytes.begin());
        }
        (void)LoadParent(bytes);
    }
}

} // namespace
} // namespace nr
