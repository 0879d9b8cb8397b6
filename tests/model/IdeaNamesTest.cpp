/*
 * Checks that random idea names are built from two word tables with the C library's rand.
 * Reseeding with srand replays the same draws, so the tests can predict which table positions a
 * name uses. The tables are pinned by position, because a moved word changes the name a given seed
 * produces.
 */
#include "model/IdeaNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

namespace nr
{
namespace
{

// Draw modulo 100 is the table index: a first draw of 142 would pick adjective 42. Any additional
// rand call inside the function would shift the later names.
TEST(IdeaNames, AdjectiveFromTheFirstDrawNounFromTheSecond)
{
    for (unsigned seed : {1u, 42u, 1700000000u})
    {
        std::srand(seed);
        // Drawn in separate statements because the order of two calls within one expression is not
        // fixed.
        const int first = std::rand();
        const int second = std::rand();
        std::srand(seed);
        EXPECT_EQ(MakeRandomIdeaName(),
                  std::string(IdeaNameAdjectives[first % 100]) + " " + IdeaNameNouns[second % 100]);
        // The next name continues with the next two draws.
        const int third = std::rand();
        const int fourth = std::rand();
        std::srand(seed);
        (void)MakeRandomIdeaName();
        EXPECT_EQ(MakeRandomIdeaName(),
                  std::string(IdeaNameAdjectives[third % 100]) + " " + IdeaNameNouns[fourth % 100]);
    }
}

TEST(IdeaNames, WordTablesKeepTheirPositions)
{
    struct Pin
    {
        const char* const* table;
        int index;
        const char* word;
    };
    const Pin pins[] = {{IdeaNameAdjectives, 0, "small"},      {IdeaNameAdjectives, 12, "well-made"},
                        {IdeaNameAdjectives, 20, "automatic"}, {IdeaNameAdjectives, 86, "automatic"},
                        {IdeaNameAdjectives, 99, "subtle"},    {IdeaNameNouns, 0, "gold"},
                        {IdeaNameNouns, 50, "proposal"},       {IdeaNameNouns, 99, "track"}};
    for (const auto& p : pins)
        EXPECT_STREQ(p.table[p.index], p.word) << p.index;

    // Only nouns must be unique: "automatic" stands at adjective positions 20 and 86.
    std::set<std::string> nouns;
    for (int i = 0; i < 100; ++i)
    {
        for (const char* word : {IdeaNameAdjectives[i], IdeaNameNouns[i]})
        {
            // Stops before strlen could receive a null pointer.
            ASSERT_NE(word, nullptr);
            ASSERT_GT(std::strlen(word), 0u);
            for (const char* c = word; *c != 0; ++c)
                EXPECT_TRUE((*c >= 'a' && *c <= 'z') || *c == '-') << word;
        }
        nouns.insert(IdeaNameNouns[i]);
    }
    EXPECT_EQ(nouns.size(), 100u);
}

// Compound words use a hyphen, as in "well-made", so the single space marks the word boundary.
TEST(IdeaNames, AlwaysTwoWordsWithOneSpace)
{
    std::srand(7);
    for (int i = 0; i < 500; ++i)
    {
        const std::string name = MakeRandomIdeaName();
        const auto space = name.find(' ');
        ASSERT_NE(space, std::string::npos) << name;
        EXPECT_EQ(name.find(' ', space + 1), std::string::npos) << name;
        EXPECT_GT(space, 0u);
        EXPECT_LT(space + 1, name.size());
    }
}

} // namespace
} // namespace nr
