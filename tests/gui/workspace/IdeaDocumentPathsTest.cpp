// Where a listed idea's document lies, and which names from the library are refused.
#include "gui/workspace/IdeaDocumentPaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

// 32 lowercase hexadecimal digits without dashes, the form in which juce::Uuid::toString writes a
// UUID.
constexpr const char* kUuid = "0123456789abcdef0123456789abcdef";

nr::IdeaInfo Listed(const std::string& uuid, const std::string& filename)
{
    nr::IdeaInfo info;
    info.uuid = uuid;
    info.filename = filename;
    return info;
}

// A name passes only if it is the record's UUID plus ".nr" and the UUID itself is well formed.
// Both halves matter, since the UUID also names the folder.
TEST(IdeaDocumentPaths, OnlyTheIdeasOwnPlainDocumentNameIsAccepted)
{
    const std::string uuid = kUuid;
    struct Case
    {
        std::string uuid, filename;
        bool accepted;
    };
    // In the rows from the uppercase UUID on, the filename does match its UUID, so they can only
    // be refused by the check of the UUID itself. The one ending in a slash even has the full 32
    // characters.
    const Case cases[] = {
        {uuid, uuid + ".nr", true},
        {uuid, uuid + ".NR", false},
        {uuid, "ffffffffffffffffffffffffffffffff.nr", false}, // another idea's document
        {uuid, "../" + uuid + ".nr", false},
        {uuid, uuid + "/../../x.nr", false},
        {"0123456789ABCDEF0123456789ABCDEF", "0123456789ABCDEF0123456789ABCDEF.nr", false}, // not as stored
        {uuid.substr(1), uuid.substr(1) + ".nr", false},                                    // 31 digits
        {"..", "...nr", false},
        {"0123456789abcdef0123456789abcde/", "0123456789abcdef0123456789abcde/.nr", false},
        {"", ".nr", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.uuid + " / " + c.filename);
        EXPECT_EQ(IdeaDocumentPaths::IsPlainDocumentName(Listed(c.uuid, c.filename)), c.accepted);
    }
}

TEST(IdeaDocumentPaths, TheDocumentLiesInItsIdeasFolderUnderTheRoot)
{
    nr::test::TempFolder root;
    const std::string uuid = kUuid;
    // The test creates neither this folder nor a document in it, so the answers rest on the paths
    // alone.
    const juce::File own = root.Get().getChildFile(uuid);
    EXPECT_EQ(IdeaDocumentPaths::DocumentPathOf(Listed(uuid, uuid + ".nr"), root.Get().getFullPathName().toStdString()),
              own.getChildFile(uuid + ".nr").getFullPathName().toStdString());

    // Turns a folder name into its full path under the root, which leaves the function under test
    // without any knowledge of where the root is.
    const auto folderOf = [&root](const std::string& name)
    { return root.Get().getChildFile(name).getFullPathName().toStdString(); };
    struct Case
    {
        const char* what;
        std::string path;
        bool inItsFolder;
    };
    // Every path but the empty one ends in the same filename, so the folder decides. The last row
    // has the right folder name too, but beside the root instead of in it.
    const Case cases[] = {
        {"its own folder", own.getChildFile(uuid + ".nr").getFullPathName().toStdString(), true},
        {"no document", "", false},
        {"another idea's folder",
         root.Get()
             .getChildFile("ffffffffffffffffffffffffffffffff")
             .getChildFile(uuid + ".nr")
             .getFullPathName()
             .toStdString(),
         false},
        {"a folder below its own", own.getChildFile("Audio").getChildFile(uuid + ".nr").getFullPathName().toStdString(),
         false},
        {"outside the root", root.Get().getSiblingFile(uuid).getChildFile(uuid + ".nr").getFullPathName().toStdString(),
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IdeaDocumentPaths::LiesInItsFolder(c.path, folderOf), c.inItsFolder);
    }
}

} // namespace
