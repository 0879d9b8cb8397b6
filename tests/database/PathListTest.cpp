#include "interfaces/PathList.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace nr::test
{
namespace
{

std::vector<std::string> Paths(const PathList& list)
{
    return std::vector<std::string>(list.begin(), list.end());
}

TEST(PathList, TakesEachPathOnceInOrderOfTextComparison)
{
    PathList list("/c/");
    struct Step
    {
        const char* tail;
        bool added;
    };
    const Step steps[] = {
        {"a.json", true},
        {"a.json", false}, // each path once
        {"A.json", false}, // upper case sorts before lower case: out of order
        {"a.json.damaged", true},
        {"a_cloud.json", true}, // '.' < '_'
        {"a", false},
        {"b/1.json", true},
        {"b.json", false}, // '.' < '/': "b.json" comes before "b/"
    };
    for (const auto& step : steps)
        EXPECT_EQ(list.Append(step.tail), step.added) << step.tail;
    EXPECT_EQ(Paths(list),
              (std::vector<std::string>{"/c/a.json", "/c/a.json.damaged", "/c/a_cloud.json", "/c/b/1.json"}));

    // A set's paths keep its order, which is the same comparison.
    const std::set<std::string> set{"/c/b/1.json", "/c/a_cloud.json", "/c/a.json.damaged", "/c/a.json"};
    EXPECT_EQ(Paths(PathList(set)), Paths(list));
}

TEST(PathList, PlacesPathsInAGivenBlockAndFindsThemWhole)
{
    // A block as a scan leaves it: the names with other texts between them.
    PathList list("/cache/", "1.json|x|2.json|3.json");
    EXPECT_TRUE(list.Add(0, 6));
    EXPECT_FALSE(list.Add(0, 6)); // the same path again
    EXPECT_TRUE(list.Add(9, 6));
    EXPECT_FALSE(list.Add(16, 7)); // past the block's end
    EXPECT_FALSE(list.Add(24, 0));
    EXPECT_TRUE(list.Add(16, 6));
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/cache/1.json", "/cache/2.json", "/cache/3.json"}));
    EXPECT_TRUE(list.Append("4.json"));
    EXPECT_EQ(list.Path(3), "/cache/4.json");

    for (const char* listed : {"/cache/1.json", "/cache/2.json", "/cache/3.json", "/cache/4.json"})
        EXPECT_TRUE(list.Contains(listed)) << listed;
    for (const char* other :
         {"/cache/", "/cache/0.json", "/cache/2.jso", "/cache/5.json", "/cache/x", "/other/1.json", "/cach", ""})
        EXPECT_FALSE(list.Contains(other)) << other;
    EXPECT_FALSE(PathList().Contains(""));
}

} // namespace
} // namespace nr::test
