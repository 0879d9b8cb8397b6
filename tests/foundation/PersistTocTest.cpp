/*
 * Checks the table of contents alone, then documents saved and loaded through it, then the plain
 * file stream and damaged files. A save runs an object through a storing DDX onto a stream, which
 * collects the offsets of the objects that ask for an entry and puts the table after the document;
 * a load opens the file, finds the table and looks objects up by chunk ID and instance number. A
 * chunk starts with a 14-byte header: an 8-byte size that includes the header, a 4-byte ID and a
 * 2-byte version. The positions asserted below are sums of these.
 */
#include "MemoryStream.h"
#include "PersistTestObjects.h"
#include "TestSupport.h"
#include "foundation/basics/Debug.h"
#include "foundation/persist/VLXFileStreamTOC.h"
#include "foundation/persist/VLXMemoryStreamTOC.h"
#include "foundation/persist/VLXPersistTOC.h"

#include <gtest/gtest.h>

namespace nr
{
namespace
{

using test::AppendHeader;
using test::AppendU32;
using test::AppendU64;
using test::MemoryStream;
using test::ReadU32At;
using test::ReadU64At;

constexpr std::uint32_t kDocu = MakeChunkID("docu");
constexpr std::uint32_t kDocc = MakeChunkID("docc");
constexpr std::uint32_t kToc = MakeChunkID("toc1");

/** A document root: its header, two kids with a filler chunk between them. On load it can be told to
    read the kids only, which works only when they are found through the table. */
class DocuObject : public VLXPersistObject
{
public:
    std::uint32_t GetChunkID() const override { return kDocu; }
    int NeedTOCEntry() const override { return 0; }
    Result Persist(std::uint16_t, VLXPersistDDX& ddx) override
    {
        NR_PERSIST(ddx.PersistObject(&header));
        // Both kids have the same chunk ID, so order alone tells them apart: first takes instance
        // 0 and second takes instance 1. With kidsOnly set, a plain sequential read would meet the
        // filler's chunk where second is expected. The flag has to stay false when storing, or the
        // filler would be missing from the file.
        if (!kidsOnly)
        {
            NR_PERSIST(ddx.PersistObject(&first));
            NR_PERSIST(ddx.PersistObject(&filler));
        }
        else
        {
            NR_PERSIST(ddx.PersistObject(&first));
        }
        NR_PERSIST(ddx.PersistObject(&second));
        return kResult_Success;
    }
    VLXDocCompatibility header;
    test::KidObject first{0};
    test::VersionedObject filler;
    test::KidObject second{0};
    bool kidsOnly = false;
};

// Reads the whole file into memory. A file that cannot be read gives an empty vector, not an
// error.
std::vector<std::uint8_t> ReadFile(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    const auto* data = static_cast<const std::uint8_t*>(block.getData());
    return std::vector<std::uint8_t>(data, data + block.getSize());
}

// JUCE deletes the file when replaceWithData is given zero bytes, so an empty vector leaves no
// file at the path.
void WriteFile(const juce::File& file, const std::vector<std::uint8_t>& bytes)
{
    file.replaceWithData(bytes.data(), bytes.size());
}

std::string PathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

/** The document every save here writes: the application's header and kid values a and b. */
void FillDocument(DocuObject& document, std::int32_t a, std::int32_t b)
{
    (void)document.header.SetInfo(std::int32_t(MakeChunkID("p=nr")), "App", "1.0.1", "1.0", "1.0", "1.0");
    document.first.value = a;
    document.second.value = b;
}

/** Saves a document with kid values a and b; the table is written by Finish, or by the destructor. */
void SaveDocument(const juce::File& file, std::int32_t a, std::int32_t b, bool finish = true)
{
    DocuObject document;
    FillDocument(document, a, b);
    // Declared after the document and before the DDX that points to it, so it is destroyed after
    // the DDX and before the document. When finish is false, that destruction completes the file
    // before this function returns, and the caller can read it at once.
    VLXFileStreamTOC stream(PathOf(file), true, kDocu, nullptr);
    VLXPersistDDX ddx(&stream, true, true);
    ASSERT_EQ(ddx.PersistObject(&document), kResult_Success);
    if (finish)
    {
        ASSERT_EQ(stream.Finish(), kResult_Success);
    }
}

/** Opens the document at file for loading (its table found) and loads it into document. */
void LoadDocument(const juce::File& file, DocuObject& document)
{
    // Preset to the opposite of the expected result, so a constructor that never set it would fail
    // the check.
    Result result = kResult_Error;
    VLXFileStreamTOC stream(PathOf(file), false, kDocu, &result);
    // A failed ASSERT leaves only this function. Callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // so that the test stops as well.
    ASSERT_EQ(result, kResult_Success);
    VLXPersistDDX ddx(&stream, false, true);
    ASSERT_EQ(ddx.PersistObject(&document), kResult_Success);
}

// Without entries the chunk is the 14-byte header and a 4-byte count of zero, and the size field
// gives the full 18.
TEST(PersistTOC, EmptyTableIsAnEighteenByteChunk)
{
    VLXPersistTOC toc;
    MemoryStream stream;
    ASSERT_EQ(toc.Save(&stream, true), kResult_Success);
    std::vector<std::uint8_t> expected;
    AppendHeader(expected, 18, kToc, 0);
    AppendU32(expected, 0);
    EXPECT_EQ(stream.bytes, expected);
}

// Entries are keyed by chunk ID and instance number, and AddEntry and NextInstance share one
// running counter for each ID. The steps build on each other: the numbers expected near the end
// depend on the calls made before them.
TEST(PersistTOC, EntriesAndCounters)
{
    VLXPersistTOC toc;
    int mode = 0;
    ASSERT_EQ(toc.GetMode(&mode), kResult_Success);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(toc.GetMode(nullptr), kResult_Param);

    std::uint32_t instance = 99;
    ASSERT_EQ(toc.AddEntry(kDocc, 100, &instance), kResult_Success);
    EXPECT_EQ(instance, 0u);
    ASSERT_EQ(toc.AddEntry(kDocc, 200, nullptr), kResult_Success);
    std::uint64_t offset = 0;
    ASSERT_EQ(toc.Lookup(kDocc, 1, &offset), kResult_Success);
    EXPECT_EQ(offset, 200u);
    // Two adds gave instances 0 and 1, so 2 is the first number that is not found.
    EXPECT_EQ(toc.Lookup(kDocc, 2, &offset), kResult_Error);
    EXPECT_EQ(toc.Lookup(kDocc, 0, nullptr), kResult_Param);

    // A key already present keeps its offset and the counter does not move.
    ASSERT_EQ(toc.ResetInstance(kDocc), kResult_Success);
    // The reset put the counter back to 0, so this add aims at the key of docc instance 0, which
    // already holds offset 100.
    EXPECT_EQ(toc.AddEntry(kDocc, 300, &instance), kResult_Error);
    ASSERT_EQ(toc.Lookup(kDocc, 0, &offset), kResult_Success);
    EXPECT_EQ(offset, 100u);
    ASSERT_EQ(toc.NextInstance(kDocc, &instance), kResult_Success);
    EXPECT_EQ(instance, 0u);
    ASSERT_EQ(toc.NextInstance(kDocc, &instance), kResult_Success);
    EXPECT_EQ(instance, 1u);
    // The refused call uses up no number: the next valid one below still gets 2.
    EXPECT_EQ(toc.NextInstance(kDocc, nullptr), kResult_Param);

    // An ID that was never added cannot be reset, while NextInstance accepts an ID without
    // entries, as the call after Clear shows.
    EXPECT_EQ(toc.ResetInstance(kDocu), kResult_Error);
    EXPECT_EQ(toc.RemoveEntry(kDocc, 0), kResult_Success);
    EXPECT_EQ(toc.RemoveEntry(kDocc, 0), kResult_Error);
    ASSERT_EQ(toc.NextInstance(kDocc, &instance), kResult_Success);
    EXPECT_EQ(instance, 2u); // removing an entry leaves the counter alone

    // Clear drops the counters along with the entries. If they stayed, the next number for docc
    // would be 3 instead of 0.
    ASSERT_EQ(toc.Clear(), kResult_Success);
    EXPECT_TRUE(toc.GetEntries().empty());
    ASSERT_EQ(toc.NextInstance(kDocc, &instance), kResult_Success);
    EXPECT_EQ(instance, 0u);
}

TEST(PersistTOC, DuplicateEntryOnLoadIsLoggedAndTheFirstWins)
{
    std::vector<std::uint8_t> bytes;
    // The size is 14 + 4 + 3 * 16 = 66 bytes. The table announces three entries, of which the
    // first two share the key of docc instance 0 with offsets 7 and 9.
    AppendHeader(bytes, 14 + 4 + 3 * 16, kToc, 0);
    AppendU32(bytes, 3);
    for (std::uint64_t offset : {7u, 9u})
    {
        AppendU32(bytes, kDocc);
        AppendU32(bytes, 0);
        AppendU64(bytes, offset);
    }
    AppendU32(bytes, kDocu);
    AppendU32(bytes, 0);
    AppendU64(bytes, 0);
    MemoryStream stream(bytes);
    VLXPersistTOC toc;
    test::TempFolder dir;
    const auto log = dir / "toc.log";
    SetLogFile(PathOf(log), "banner");
    ASSERT_EQ(toc.Load(&stream), kResult_Success);
    SetLogFile("", "");
    std::uint64_t offset = 0;
    ASSERT_EQ(toc.Lookup(kDocc, 0, &offset), kResult_Success);
    EXPECT_EQ(offset, 7u);
    // The duplicate is dropped but does not end the load: the docu entry behind it is still read,
    // which makes two.
    EXPECT_EQ(toc.GetEntries().size(), 2u);
    // The log shows the chunk ID as a decimal number, not as its four letters.
    const std::string expected =
        "VLXPersistTOC::Persist - Duplicate entry detected when loading TOC! chunkID=" + std::to_string(kDocc) +
        ", nInstance=0";
    EXPECT_TRUE(log.loadFileAsString().contains(juce::String(expected)));
}

TEST(DocumentStream, TableFollowsTheDocumentInKeyOrder)
{
    // The table has to come out the same whether Finish writes it or the stream's destructor does.
    for (bool finish : {true, false})
    {
        SCOPED_TRACE(finish ? "Finish" : "destructor");
        test::TempFolder dir;
        const auto file = dir / "doc.nr";
        SaveDocument(file, 1, 2, finish);
        const auto bytes = ReadFile(file);
        // The size of the docu chunk is also the position of the table, which starts right behind
        // the document.
        const std::uint64_t docuSize = ReadU64At(bytes, 0);
        ASSERT_EQ(ReadU32At(bytes, 8), kDocu);
        // The four entries are the header, the document itself and the two kids; the filler asks
        // for none. The table is therefore 14 + 4 + 64 = 82 bytes long.
        ASSERT_EQ(bytes.size(), docuSize + 14 + 4 + 4 * 16);
        const size_t toc = size_t(docuSize);
        EXPECT_EQ(ReadU64At(bytes, toc), 14u + 4 + 4 * 16);
        EXPECT_EQ(ReadU32At(bytes, toc + 8), kToc);
        EXPECT_EQ(ReadU32At(bytes, toc + 14), 4u);
        // 'docc' sorts before 'docu', which sorts before 'kid_'.
        const size_t e = toc + 18;
        EXPECT_EQ(ReadU32At(bytes, e), kDocc);
        EXPECT_EQ(ReadU32At(bytes, e + 4), 0u);
        // The header object is the first thing stored inside docu, so its chunk begins right after
        // docu's own 14-byte header.
        EXPECT_EQ(ReadU64At(bytes, e + 8), 14u);
        EXPECT_EQ(ReadU32At(bytes, e + 16), kDocu);
        EXPECT_EQ(ReadU64At(bytes, e + 24), 0u);
        EXPECT_EQ(ReadU32At(bytes, e + 32), test::KidObject::kID);
        EXPECT_EQ(ReadU32At(bytes, e + 36), 0u);
        EXPECT_EQ(ReadU32At(bytes, e + 48), test::KidObject::kID);
        EXPECT_EQ(ReadU32At(bytes, e + 52), 1u);
        const std::uint64_t firstKid = ReadU64At(bytes, e + 40);
        const std::uint64_t secondKid = ReadU64At(bytes, e + 56);
        EXPECT_EQ(ReadU32At(bytes, size_t(firstKid) + 8), test::KidObject::kID);
        // A kid is 14 + 4 = 18 bytes. The filler takes 54: its own header of 14, a version 0 part
        // of 14 + 8 and a version 1 part of 14 + 4. The second kid thus starts 72 bytes after the
        // first, and a change to the fields of either class moves this number.
        EXPECT_EQ(secondKid, firstKid + 18 + (14 + 22 + 18)); // past the kid and the filler
    }
}

TEST(DocumentStream, ObjectsAreFoundThroughTheTableByOrderOfAppearance)
{
    test::TempFolder dir;
    const auto file = dir / "doc.nr";
    SaveDocument(file, 11, 22);

    Result result = kResult_Error;
    VLXFileStreamTOC stream(PathOf(file), false, kDocu, &result);
    ASSERT_EQ(result, kResult_Success);
    // Finding the table takes the stream past the document, so the constructor has to bring it
    // back to 0 before the root object is loaded.
    std::uint64_t position = 99;
    ASSERT_EQ(stream.Tell(&position), kResult_Success);
    EXPECT_EQ(position, 0u);

    DocuObject document;
    document.kidsOnly = true; // the filler between the kids is never read
    VLXPersistDDX ddx(&stream, false, true);
    ASSERT_EQ(ddx.PersistObject(&document), kResult_Success);
    EXPECT_EQ(document.first.value, 11);
    EXPECT_EQ(document.second.value, 22);
    EXPECT_EQ(document.header.GetApplicationName(), "App");

    // Asked again, the table gives the instances from 0 once it is reset.
    ASSERT_EQ(stream.ResetInstance(test::KidObject::kID), kResult_Success);
    test::KidObject again;
    // LoadInstance is told which instance to load, so the second kid is reached without loading
    // the first one again.
    ASSERT_EQ(again.LoadInstance(&stream, 1, true), kResult_Success);
    EXPECT_EQ(again.value, 22);
}

TEST(DocumentStream, SkipUsesUpAnInstanceAndStandsPastItsChunk)
{
    test::TempFolder dir;
    const auto file = dir / "doc.nr";
    SaveDocument(file, 11, 22);
    Result result = kResult_Error;
    VLXFileStreamTOC stream(PathOf(file), false, kDocu, &result);
    ASSERT_EQ(result, kResult_Success);
    std::uint64_t firstKid = 0;
    // A lookup by explicit number leaves the instance counter alone; otherwise the Skip below
    // would take the second kid.
    ASSERT_EQ(stream.Lookup(test::KidObject::kID, 0, &firstKid), kResult_Success);

    test::KidObject kid;
    // The stream stands at 0 here, so Skip has to go to the first kid through the table before it
    // moves past its 18 bytes. That leaves the stream at the filler. The Load that follows does
    // not read from there: it takes kid instance 1 from the table and goes to its offset.
    ASSERT_EQ(kid.Skip(&stream), kResult_Success);
    std::uint64_t position = 0;
    ASSERT_EQ(stream.Tell(&position), kResult_Success);
    EXPECT_EQ(position, firstKid + 18);
    ASSERT_EQ(kid.Load(&stream), kResult_Success); // the next instance: the second kid
    EXPECT_EQ(kid.value, 22);
}

TEST(DocumentStream, SavingOverALongerDocumentKeepsItsTailAndLoadsTheNewTable)
{
    test::TempFolder dir;
    const auto file = dir / "doc.nr";
    SaveDocument(file, 1, 2);
    auto bytes = ReadFile(file);
    // The added 100 bytes play the tail of a longer document. Both saves write the same number of
    // bytes, so the second one ends exactly where this tail begins.
    bytes.resize(bytes.size() + 100, 0xAB);
    WriteFile(file, bytes);

    // Without the temporary file argument the save writes over the existing file and does not
    // shorten it.
    SaveDocument(file, 3, 4);
    const auto after = ReadFile(file);
    EXPECT_EQ(after.size(), bytes.size());
    EXPECT_EQ(after.back(), 0xAB);

    DocuObject document;
    // The file now ends in 0xAB bytes, so a load that looked for the table at the end of the file
    // would miss it.
    ASSERT_NO_FATAL_FAILURE(LoadDocument(file, document));
    EXPECT_EQ(document.first.value, 3);
    EXPECT_EQ(document.second.value, 4);
}

TEST(DocumentStream, SaveViaTemporaryFileReplacesTheTargetOnlyOnSuccess)
{
    test::TempFolder dir;
    const auto file = dir / "doc.nr";
    SaveDocument(file, 1, 2);
    const auto good = ReadFile(file);

    {
        // Abandoned: the stream is destroyed without Finish.
        VLXFileStreamTOC stream(PathOf(file), true, kDocu, nullptr, true);
        const char junk[5] = "junk";
        ASSERT_EQ(stream.Write(junk, 4), kResult_Success);
    }
    EXPECT_EQ(ReadFile(file), good);
    // The pattern also matches names that begin with a dot, so a leftover .doc.nr.saving.tmp would
    // raise the count to 2.
    EXPECT_EQ(dir.Get().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);

    {
        DocuObject document;
        document.first.value = 5;
        document.second.value = 6;
        VLXFileStreamTOC stream(PathOf(file), true, kDocu, nullptr, true);
        VLXPersistDDX ddx(&stream, true, true);
        ASSERT_EQ(ddx.PersistObject(&document), kResult_Success);
        EXPECT_EQ(ReadFile(file), good); // nothing replaced before Finish
        ASSERT_EQ(stream.Finish(), kResult_Success);
        // A finished stream answers a second Finish with a state error instead of replacing the
        // target again.
        EXPECT_EQ(stream.Finish(), kResult_State);
    }
    EXPECT_EQ(dir.Get().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
    DocuObject document;
    ASSERT_NO_FATAL_FAILURE(LoadDocument(file, document));
    EXPECT_EQ(document.second.value, 6);

    // A target that cannot be replaced (a folder with content): Finish fails, nothing is left behind.
    const auto blocked = dir / "blocked.nr";
    // Creating the file also creates its missing parent folder, which is how blocked.nr becomes a
    // folder with content.
    ASSERT_TRUE(blocked.getChildFile("inside").create().wasOk());
    VLXFileStreamTOC stream(PathOf(blocked), true, kDocu, nullptr, true);
    DocuObject other;
    VLXPersistDDX storing(&stream, true, true);
    ASSERT_EQ(storing.PersistObject(&other), kResult_Success);
    EXPECT_NE(stream.Finish(), kResult_Success);
    EXPECT_TRUE(blocked.isDirectory());
    // The stream is still alive at this point, so the failed Finish itself must have removed the
    // temporary file. The two children are doc.nr and blocked.nr; the count does not descend into
    // folders, so the file named inside is left out.
    EXPECT_EQ(dir.Get().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 2);
}

TEST(DocumentStream, SavesShareOneTemporaryNameAndClearWhatKilledSavesLeft)
{
    test::TempFolder dir;
    const auto file = dir / "doc.nr";
    SaveDocument(file, 1, 2);
    // What saves killed before their rename left: the fixed name, numbered names of earlier builds, and a
    // neighbour's files that must stay.
    const std::vector<std::string> stale{".doc.nr.saving.tmp", ".doc.nr.saving2.tmp", ".doc.nr.saving17.tmp"};
    // Near misses for the clean-up: a letter where a number would stand, the temporary file of
    // another document, and a name without the leading dot and the saving part.
    const std::vector<std::string> others{".doc.nr.savingX.tmp", ".other.nr.saving.tmp", "doc.nr.tmp"};
    for (const auto& name : stale)
        ASSERT_TRUE((dir / name).replaceWithText("half a document"));
    for (const auto& name : others)
        ASSERT_TRUE((dir / name).replaceWithText("not ours"));

    {
        DocuObject document;
        document.first.value = 7;
        VLXFileStreamTOC stream(PathOf(file), true, kDocu, nullptr, true);
        VLXPersistDDX ddx(&stream, true, true);
        ASSERT_EQ(ddx.PersistObject(&document), kResult_Success);
        // While saving, the one temporary file is the fixed name.
        EXPECT_TRUE((dir / ".doc.nr.saving.tmp").existsAsFile());
        // The numbered leftover is already gone while the save is running, before Finish is
        // called.
        EXPECT_FALSE((dir / ".doc.nr.saving2.tmp").exists());
        ASSERT_EQ(stream.Finish(), kResult_Success);
    }
    juce::StringArray left;
    for (const auto& entry : juce::RangedDirectoryIterator(dir.Get(), false, "*", juce::File::findFiles))
        left.add(entry.getFile().getFileName());
    // A directory listing comes in no fixed order, so the names are sorted before they are
    // compared. A dot sorts before letters, which puts the two hidden files first.
    left.sort(false);
    EXPECT_EQ(left.joinIntoString(" "), ".doc.nr.savingX.tmp .other.nr.saving.tmp doc.nr doc.nr.tmp");

    DocuObject document;
    ASSERT_NO_FATAL_FAILURE(LoadDocument(file, document));
    EXPECT_EQ(document.first.value, 7);
}

TEST(DocumentStream, AWholeFileWriteOfMemoryStoredBytesIsTheFileAFileStreamSaves)
{
    test::TempFolder dir;
    const auto saved = dir / "saved.nr";
    SaveDocument(saved, 3, 4);

    DocuObject document;
    FillDocument(document, 3, 4);
    VLXMemoryStreamTOC memory;
    {
        VLXPersistDDX ddx(&memory, true, true);
        ASSERT_EQ(ddx.PersistObject(&document), kResult_Success);
    }
    // Finish adds the table, so it has to run before GetBytes is used as a complete file.
    ASSERT_EQ(memory.Finish(), kResult_Success);
    // The bytes can match because both documents have the same header information and kid values,
    // and the table's offsets count from the start of the document in both kinds of stream.
    EXPECT_EQ(std::vector<std::uint8_t>(memory.GetBytes().begin(), memory.GetBytes().end()), ReadFile(saved));

    // Written whole over an older document, clearing what a killed save left; nothing else stays beside it.
    const auto file = dir / "doc.nr";
    SaveDocument(file, 1, 2);
    ASSERT_TRUE((dir / ".doc.nr.saving.tmp").replaceWithText("half a document"));
    const auto& bytes = memory.GetBytes();
    ASSERT_EQ(VLXFileStreamTOC::WriteWholeFile(PathOf(file), bytes.data(), bytes.size()), kResult_Success);
    EXPECT_EQ(ReadFile(file), ReadFile(saved));
    EXPECT_FALSE((dir / ".doc.nr.saving.tmp").exists());

    // A target that cannot be replaced keeps what it was and leaves no temporary file.
    const auto blocked = dir / "blocked.nr";
    ASSERT_TRUE(blocked.getChildFile("inside").create().wasOk());
    EXPECT_EQ(VLXFileStreamTOC::WriteWholeFile(PathOf(blocked), bytes.data(), bytes.size()), kResult_NotWriteable);
    EXPECT_TRUE(blocked.getChildFile("inside").existsAsFile());
    EXPECT_FALSE((dir / ".blocked.nr.saving.tmp").exists());

    // Opening clears the leftovers of killed saves of that document only.
    for (const auto* name : {".doc.nr.saving.tmp", ".doc.nr.saving3.tmp", ".other.nr.saving.tmp"})
        ASSERT_TRUE((dir / name).replaceWithText("left by a killed save"));
    VLXFileStreamTOC::RemoveStaleTemporaryFiles(PathOf(file));
    EXPECT_FALSE((dir / ".doc.nr.saving.tmp").exists());
    EXPECT_FALSE((dir / ".doc.nr.saving3.tmp").exists());
    EXPECT_TRUE((dir / ".other.nr.saving.tmp").existsAsFile());
}

TEST(FileStream, OpenModesAndPositions)
{
    test::TempFolder dir;
    const auto missing = dir / "missing.bin";
    VLXFileStream reader;
    // Read mode reports a missing file and does not create it; read-write mode, used further down,
    // does create it.
    EXPECT_EQ(reader.Open(PathOf(missing), IFileStream::kModeRead), kResult_Error);
    EXPECT_FALSE(missing.exists());
    EXPECT_EQ(reader.Open(PathOf(missing), 7), kResult_Param);

    VLXFileStream both;
    ASSERT_EQ(both.Open(PathOf(missing), IFileStream::kModeReadWrite), kResult_Success);
    EXPECT_TRUE(missing.existsAsFile());
    std::uint64_t length = 99;
    ASSERT_EQ(both.GetLength(&length), kResult_Success);
    EXPECT_EQ(length, 0u);

    // Nine digits and the terminating zero make the 10 bytes written.
    const char data[10] = "012345678";
    ASSERT_EQ(both.Write(data, 10), kResult_Success);
    ASSERT_EQ(both.Seek(3), kResult_Success);
    ASSERT_EQ(both.GetLength(&length), kResult_Success);
    EXPECT_EQ(length, 10u);
    std::uint64_t position = 0;
    ASSERT_EQ(both.Tell(&position), kResult_Success);
    EXPECT_EQ(position, 3u); // GetLength leaves the position alone
    char read[2] = {};
    // Reading two bytes from position 3 leaves the stream at 5. The write then replaces the byte
    // there and moves on to 6.
    ASSERT_EQ(both.Read(read, 2), kResult_Success);
    EXPECT_EQ(read[0], '3');
    ASSERT_EQ(both.Write("x", 1), kResult_Success); // the write lands after the read
    ASSERT_EQ(both.Tell(&position), kResult_Success);
    EXPECT_EQ(position, 6u);
    EXPECT_EQ(both.Close(), kResult_Success);

    // Mode 3 keeps an existing file; a short read leaves the stream failed until it is opened again.
    VLXFileStream again(PathOf(missing), IFileStream::kModeReadWrite);
    ASSERT_EQ(again.GetLength(&length), kResult_Success);
    EXPECT_EQ(length, 10u);
    char big[20];
    // Only 10 of the 20 bytes exist. After this failure even Seek(0) and Tell return errors;
    // calling Open on the same object recovers it, with no Close in between.
    EXPECT_EQ(again.Read(big, 20), kResult_Error);
    EXPECT_EQ(again.Seek(0), kResult_Error);
    EXPECT_EQ(again.Tell(&position), kResult_Error);
    ASSERT_EQ(again.Open(PathOf(missing), IFileStream::kModeRead), kResult_Success);
    ASSERT_EQ(again.Read(read, 2), kResult_Success);
    EXPECT_EQ(read[1], '1');
    EXPECT_EQ(again.Write(data, 1), kResult_Error); // read-only

    VLXFileStream writer(PathOf(missing), IFileStream::kModeWrite);
    // The file is emptied by opening it, before anything has been written.
    ASSERT_EQ(writer.GetLength(&length), kResult_Success);
    EXPECT_EQ(length, 0u); // mode 2 empties
}

TEST(HostileInput, DocumentFilesWithoutAUsableTableFail)
{
    test::TempFolder dir;
    const auto goodFile = dir / "good.nr";
    SaveDocument(goodFile, 1, 2);
    const auto good = ReadFile(goodFile);
    const std::uint64_t docuSize = ReadU64At(good, 0);

    // Gives a copy of the good file with an 8-byte size stored at the given offset, lowest byte
    // first. For 1000, which is 0x3E8, the bytes are E8, 03 and six zeros.
    auto withSizeAt = [&good](size_t at, std::uint64_t size)
    {
        auto bytes = good;
        for (int i = 0; i < 8; ++i)
            bytes[at + size_t(i)] = std::uint8_t(size >> (8 * i));
        return bytes;
    };
    std::vector<std::uint8_t> noTable(good.begin(), good.begin() + std::ptrdiff_t(docuSize));
    std::vector<std::uint8_t> foreignFirst = good;
    // Offset 8 is where the chunk ID begins, after the 8-byte size.
    foreignFirst[8] = 'x';
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Most of these break the step from the first chunk to the table. A usable size covers at
    // least the 14-byte header and stays within the file. All ones is the extreme case: added to a
    // position, it would wrap around.
    const Case cases[] = {
        {"empty file", {}},
        {"no table", noTable},
        {"foreign first chunk", foreignFirst},
        {"first size zero", withSizeAt(0, 0)},
        {"first size 9 (would walk backwards)", withSizeAt(0, 9)},
        {"first size of all ones", withSizeAt(0, ~0ull)},
        {"first size past the end", withSizeAt(0, good.size() + 1)},
        {"table size below a header", withSizeAt(size_t(docuSize), 4)},
        {"table size past the end", withSizeAt(size_t(docuSize), 1000)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto file = dir / "case.nr";
        WriteFile(file, c.bytes);
        // Preset to success, so a constructor that failed without reporting it would be noticed.
        Result result = kResult_Success;
        VLXFileStreamTOC stream(PathOf(file), false, kDocu, &result);
        EXPECT_NE(result, kResult_Success);
    }
    // Cuts the good file at each length short of the full one, so the break falls in turn within
    // the document, the table's header, its count and its entries. Losing just the last byte must
    // be enough to fail.
    for (size_t length = 0; length < good.size(); ++length)
    {
        SCOPED_TRACE(length);
        const auto file = dir / "cut.nr";
        WriteFile(file, std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(length)));
        Result result = kResult_Success;
        VLXFileStreamTOC stream(PathOf(file), false, kDocu, &result);
        EXPECT_NE(result, kResult_Success);
    }

    // A table whose entries point anywhere: loading through it fails or succeeds, but ends cleanly.
    auto wild = good;
    // The first entry starts 18 bytes into the table and its offset field 8 bytes further on.
    // Steps of 16 then reach the offset of each entry and leave the count, IDs and instance
    // numbers as they were.
    for (size_t at = size_t(docuSize) + 18 + 8; at + 8 <= wild.size(); at += 16)
        for (int i = 0; i < 8; ++i)
            wild[at + size_t(i)] = 0xFF;
    const auto file = dir / "wild.nr";
    WriteFile(file, wild);
    Result result = kResult_Error;
    VLXFileStreamTOC stream(PathOf(file), false, kDocu, &result);
    // The table's size and count are still right, so opening succeeds. The bad offsets matter only
    // once the load looks an object up.
    ASSERT_EQ(result, kResult_Success);
    DocuObject document;
    VLXPersistDDX ddx(&stream, false, true);
    EXPECT_NE(ddx.PersistObject(&document), kResult_Success);
}

} // namespace
} // namespace nr
