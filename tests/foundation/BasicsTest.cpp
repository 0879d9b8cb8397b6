#include "foundation/basics/Debug.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/basics/Singleton.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace nr
{
namespace
{

struct CountedThing
{
    CountedThing() { ++constructions; }
    static inline std::atomic<int> constructions { 0 };
};

TEST(Singleton, ConcurrentFirstUseCreatesOneObject)
{
    std::vector<std::thread> threads;
    std::vector<CountedThing*> seen(8, nullptr);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = Singleton<CountedThing>::instance(); });
    for (auto& t : threads)
        t.join();
    for (auto* p : seen)
        EXPECT_EQ(p, seen.front());
    EXPECT_EQ(CountedThing::constructions.load(), 1);
}

TEST(Logging, BannerEachTimeAndSafeSwapWhileLogging)
{
    test::TempFolder dir;
    const auto log = dir / "Logs/norvane.log";
    SetLogFile(log.getFullPathName().toStdString(), "** norvane desktop **");
    ASSERT_TRUE(HasLogFile());

    // A writer logs while the file logger is swapped: no line may be lost or overwritten by a banner.
    std::atomic<bool> stop { false };
    std::atomic<int> written { 0 };
    std::thread writer([&stop, &written] {
        while (!stop.load())
        {
            dbg_message(std::string("Writer::Run -- line"));
            ++written;
        }
    });
    for (int i = 0; i < 20; ++i)
        SetLogFile(log.getFullPathName().toStdString(), "** norvane desktop **");
    stop = true;
    writer.join();

    std::ostringstream line;
    line << "Test::Method -- " << 42;
    dbg_message(line);
    SetLogFile({}, {});
    EXPECT_FALSE(HasLogFile());
    dbg_message(std::string("after removal goes to standard error"));

    const auto text = log.loadFileAsString();
    int banners = 0, lines = 0;
    for (auto& l : juce::StringArray::fromLines(text))
    {
        banners += l.trim() == "** norvane desktop **" ? 1 : 0;
        lines += l.trim() == "Writer::Run -- line" ? 1 : 0;
    }
    EXPECT_EQ(banners, 21);
    EXPECT_EQ(lines, written.load());
    EXPECT_TRUE(text.contains("Test::Method -- 42"));
    EXPECT_FALSE(text.contains("after removal"));
}

TEST(ProgramKind, IsProcessWide)
{
    EXPECT_FALSE(IsPlugin());
    SetProgramKind(ProgramKind::Plugin);
    EXPECT_TRUE(IsPlugin());
    SetProgramKind(ProgramKind::Standalone);
}

} // namespace
} // namespace nr
