#include "TestSupport.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/basics/Singleton.h"
#include "foundation/basics/TextArena.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nr
{
namespace
{

// "2026-03-01 14:05:09.042 "
constexpr int kStampLength = 24;

bool IsStamped(const juce::String& line)
{
    if (line.length() < kStampLength)
        return false;
    const juce::String pattern = "dddd-dd-dd dd:dd:dd.ddd ";
    for (int i = 0; i < kStampLength; ++i)
        if (pattern[i] == 'd' ? !juce::CharacterFunctions::isDigit(line[i]) : line[i] != pattern[i])
            return false;
    return true;
}

struct CountedThing
{
    CountedThing() { ++constructions; }
    static inline std::atomic<int> constructions{0};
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
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer(
        [&stop, &written]
        {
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
        if (l.isEmpty())
            continue;
        // Every line begins with the local date and time to the millisecond.
        EXPECT_TRUE(IsStamped(l)) << l;
        const auto rest = l.substring(kStampLength);
        banners += rest == "** norvane desktop **" ? 1 : 0;
        lines += rest == "Writer::Run -- line" ? 1 : 0;
    }
    EXPECT_EQ(banners, 21);
    EXPECT_EQ(lines, written.load());
    EXPECT_TRUE(text.contains("Test::Method -- 42"));
    EXPECT_FALSE(text.contains("after removal"));
}

TEST(Logging, EveryLineIsStampedOnStandardErrorToo)
{
    // Standard error goes to a file for the length of the test.
    test::TempFolder dir;
    const auto captured = dir / "stderr.txt";
    std::fflush(stderr);
    const int saved = dup(2);
    const int file = open(captured.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    close(file);
    const juce::Time before = juce::Time::getCurrentTime();
    dbg_message(std::string("Test::Method -- first\r\nsecond line\n"));
    std::cerr.flush();
    dup2(saved, 2);
    close(saved);

    const auto lines = juce::StringArray::fromLines(captured.loadFileAsString().trimEnd());
    ASSERT_EQ(lines.size(), 2) << captured.loadFileAsString();
    for (const auto& l : lines)
        EXPECT_TRUE(IsStamped(l)) << l;
    EXPECT_EQ(lines[0].substring(kStampLength), "Test::Method -- first");
    EXPECT_EQ(lines[1].substring(kStampLength), "second line");
    // The stamp is the local time of the call (to the second; the call may cross a second's end).
    const juce::String expected = before.formatted("%Y-%m-%d %H:%M:%S");
    const juce::String next = (before + juce::RelativeTime::seconds(1)).formatted("%Y-%m-%d %H:%M:%S");
    EXPECT_TRUE(lines[0].startsWith(expected) || lines[0].startsWith(next)) << lines[0];
}

TEST(Logging, ALineQuotingMalformedTextIsLoggedWithReplacementCharacters)
{
    // A stored clip name of two bytes that begin no sequence: stamping the line walked past the end of
    // JUCE's copy of it. Each such byte is logged as U+FFFD.
    test::TempFolder dir;
    const auto log = dir / "log.txt";
    SetLogFile(log.getFullPathName().toStdString(), "banner");
    dbg_message(std::string("missing audio file \"\xFD\xFA~\""));
    SetLogFile("", "");
    const auto lines = juce::StringArray::fromLines(log.loadFileAsString().trimEnd());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[lines.size() - 1].substring(kStampLength).toStdString(),
              "missing audio file \"\xEF\xBF\xBD\xEF\xBF\xBD~\"");
}

TEST(Logging, DiscardDropsEveryLineUntilCleared)
{
    test::TempFolder dir;
    const auto log = dir / "log.txt";
    SetLogFile(log.getFullPathName().toStdString(), "banner");
    SetLogDiscard(true);
    dbg_message(std::string("ours while discarding"));
    juce::Logger::writeToLog("framework's while discarding");
    SetLogDiscard(false);
    dbg_message(std::string("ours after"));
    juce::Logger::writeToLog("framework's after");
    SetLogFile("", "");
    const auto text = log.loadFileAsString();
    EXPECT_FALSE(text.contains("while discarding")) << text;
    EXPECT_TRUE(text.contains("ours after")) << text;
    EXPECT_TRUE(text.contains("framework's after")) << text;
}

TEST(JuceText, AnyBytesConvertWithoutOverrunAndValidTextRoundTrips)
{
    // Stray continuation bytes, a truncated sequence and an overlong form: not UTF-8, yet they may come
    // from a document or the web service. Under the address sanitizer an overrun fails the test.
    const std::string malformed[] = {std::string("\x80\x80\x80\x80name", 8), std::string("ab\xC3", 3),
                                     std::string("\xC0\xAF\xE2\x82", 4), std::string(64, '\xBF')};
    for (const auto& text : malformed)
        EXPECT_LE(ToJuceString(text).getNumBytesAsUTF8(), 3 * text.size());

    EXPECT_EQ(WellFormedUtf8(std::string("\xC3\xA9\xE2\x82\xF0\x9F\x8E\xB5\x80", 9)),
              "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x8E\xB5\xEF\xBF\xBD");

    const std::string valid = "Idee \xC3\xA0 la plage \xE2\x99\xAA";
    EXPECT_EQ(ToJuceString(valid).toStdString(), valid);
    EXPECT_EQ(ToJuceFile("/tmp/x/\xC3\xA9.nr").getFileName().toStdString(), "\xC3\xA9.nr");
}

TEST(JuceText, OnlyWellFormedUtf8IsKeptAndHalvesEncodedApartAreJoined)
{
    const std::string box = "\xEF\xBF\xBD";
    const struct
    {
        const char* what;
        std::string text;
        std::string kept;
    } cases[] = {
        // U+1F3B8 written as its UTF-16 halves D83C DFB8, each encoded as if it were a character.
        {"a guitar's halves encoded apart", "\xED\xA0\xBC\xED\xBE\xB8!", "\xF0\x9F\x8E\xB8!"},
        {"a high half alone",
         "a\xED\xA0\xBC"
         "b",
         "a" + box + "b"},
        {"a low half alone", "\xED\xBE\xB8", box},
        {"the halves in the wrong order", "\xED\xBE\xB8\xED\xA0\xBC", box + box},
        {"two high halves", "\xED\xA0\xBC\xED\xA0\xBC", box + box},
        {"an overlong slash", "\xC0\xAF", box + box},
        {"an overlong three-byte form", "\xE0\x80\xAF", box + box + box},
        {"an overlong four-byte form", "\xF0\x80\x80\xAF", box + box + box + box},
        {"past U+10FFFF", "\xF4\x90\x80\x80", box + box + box + box},
        {"cut short at the end", "ok\xF0\x9F\x8E", "ok" + box + box + box},
        // Well-formed text at the edges of the ranges stays as it is.
        {"U+D7FF, U+E000, U+FFFD and U+10FFFF", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF",
         "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF"},
        {"Chinese, Korean and an emoji", "\xE4\xB8\xAD\xED\x95\x9C\xF0\x9F\x98\x80",
         "\xE4\xB8\xAD\xED\x95\x9C\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WellFormedUtf8(c.text), c.kept) << c.what;
}

TEST(TextArena, EveryCopyKeepsItsBytesAcrossBlocksAndAMoveOfTheArena)
{
    // Enough texts to fill several blocks, one longer than a block, and texts with zero bytes and none.
    std::vector<std::string> texts;
    for (int i = 0; i < 150000; ++i)
        texts.push_back("text " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 61), 'x'));
    texts.insert(texts.begin() + 1000, std::string(TextArena::kBlockBytes + 3, 'L'));
    texts.push_back(std::string("a\0b", 3));
    texts.push_back({});
    TextArena arena;
    std::vector<std::string_view> copies;
    for (const auto& t : texts)
        copies.push_back(arena.Copy(t));
    const TextArena moved = std::move(arena);
    ASSERT_EQ(copies.size(), texts.size());
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        ASSERT_EQ(copies[i], texts[i]) << "text " << i;
        bytes += texts[i].size();
    }
    EXPECT_EQ(moved.Used(), bytes);
    EXPECT_GT(bytes, 2 * TextArena::kBlockBytes);
    // The arena moved from starts afresh and writes nothing into the blocks it gave away.
    const std::string_view later = arena.Copy(std::string(100, 'z')); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(later, std::string(100, 'z'));
    EXPECT_EQ(arena.Used(), 100u);
    for (std::size_t i = texts.size() - 10; i < texts.size(); ++i)
        ASSERT_EQ(copies[i], texts[i]) << "text " << i << " after a copy into the arena moved from";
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
