// A start on a library that a newer version wrote leaves the file as it is and tells the user. The library is one
// per process and opens at its first use, so the start runs in a child process of this test program (a fresh
// HOME of its own) whose library is seeded before anything opens it.

#include "ControllerTestSupport.h"
#include "database/CIdeaDatabase.h"

#include <sqlite3.h>

#include <cstdlib>

namespace nr::test
{
namespace
{

constexpr const char* kChildVariable = "NR_NEWER_LIBRARY_CHILD";
constexpr const char* kNotOpenedTitle = "Idea Library Not Opened";

TEST(NewerLibraryStart, TheFileIsLeftAsItIsAndTheUserIsToldWithABox)
{
    setenv(kChildVariable, "1", 1);
    juce::ChildProcess child;
    const auto program = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    const bool started =
        child.start(juce::StringArray{program.getFullPathName(), "--gtest_filter=NewerLibraryStart.InAProcessOfItsOwn"},
                    juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    unsetenv(kChildVariable);
    ASSERT_TRUE(started);
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE(child.waitForProcessToFinish(120000)) << "the child did not end";
    EXPECT_EQ(child.getExitCode(), 0u);
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.getLastCharacters(6000).toStdString();
}

/** The start itself; runs only as the child process of the test above. */
TEST(NewerLibraryStart, InAProcessOfItsOwn)
{
    if (std::getenv(kChildVariable) == nullptr)
        GTEST_SKIP()
            << "runs only as the child process of NewerLibraryStart.TheFileIsLeftAsItIsAndTheUserIsToldWithABox";

    // A library with one idea, then a schema entry in syntax this SQLite does not know, as a newer SQLite may
    // write it: SQLite reports such a file as malformed, though its pages are sound.
    const juce::File library(juce::String(NRDatabase::CIdeaDatabase::DefaultPath()));
    {
        NRDatabase::CIdeaDatabase store(library.getFullPathName().toStdString());
        IdeaInfo idea;
        idea.uuid = "0123456789abcdef0123456789abcdef";
        idea.filename = idea.uuid + ".nr";
        idea.name = "Kept by the newer version";
        ASSERT_EQ(store.InsertIdea(idea, false), kResult_Success);
    }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(library.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        const int rc = sqlite3_exec(db,
                                    "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = sql || ' WITHOUT "
                                    "FUTURE' WHERE name = 'ideas';",
                                    nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK);
    }
    juce::MemoryBlock written;
    ASSERT_TRUE(library.loadFileAsData(written));

    // The program's start without an account (the service asks to sign in, so the library is listed from the
    // cached ideas), shown in a view.
    SetProgramKind(ProgramKind::Plugin); // no audio device: this start is about the library
    FakeMainView view;
    auto cloud = std::make_unique<QueryCloud>();
    cloud->code = kResult_State;
    auto controller = std::make_unique<NRController>(std::move(cloud));
    controller->SetMainComponent(&view);
    EXPECT_EQ(controller->StartupController(), kResult_State); // the service's answer, passed on
    const auto told = [&]
    {
        std::vector<FakeMainView::Box> found;
        for (const auto& box : view.Boxes())
            if (box.title == kNotOpenedTitle)
                found.push_back(box);
        return found;
    };
    EXPECT_TRUE(PumpUntil([&] { return !told().empty(); }, 30000)) << "no box titled " << kNotOpenedTitle;
    PumpPending();
    const auto boxes = told();
    EXPECT_EQ(boxes.size(), 1u);
    for (const auto& box : boxes)
        EXPECT_NE(box.text.find(library.getFullPathName().toStdString()), std::string::npos) << box.text;
    controller->SetMainComponent(nullptr);
    controller.reset();
    PumpPending();

    juce::MemoryBlock kept;
    ASSERT_TRUE(library.loadFileAsData(kept));
    EXPECT_TRUE(kept == written) << "the library was changed";
    EXPECT_FALSE(library.getSiblingFile(library.getFileName() + ".damaged").exists()) << "the library was set aside";
}

} // namespace
} // namespace nr::test
