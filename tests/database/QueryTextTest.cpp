/*
 * Pins the exact SQL text that the Compose functions build from tables, columns, terms and rows,
 * and checks which values travel beside it as parameters. Nothing is run against a database.
 * IdeaJoins and IdeaColumnNames supply the pieces of the joined ideas query, which the search test
 * compares with kIdeaColumns. The last test fixes the numbers that stand for columns and tables.
 */
#include "database/DatabaseQuery.h"
#include "database/IdeaQueries.h"

#include <gtest/gtest.h>

namespace NRDatabase
{
namespace
{

// The fifteen ideas columns come first and tags.name last, because a column carried by a join is
// written after those of the main table.
const char* const kIdeaColumns = "SELECT ideas.id,ideas.uuid,ideas.filename,ideas.name,ideas.notes,ideas.color,"
                                 "ideas.track_count,ideas.duration,ideas.tempo,ideas.time_sig_top,"
                                 "ideas.time_sig_bottom,ideas.mod_time,ideas.creation_time,ideas.icon,"
                                 "ideas.times_saved,tags.name FROM ideas LEFT JOIN ideas_tags ON ideas.id == "
                                 "ideas_tags.idea_id LEFT JOIN tags ON ideas_tags.tag_id == tags.id";

std::vector<JoinTerm> IdeaJoins()
{
    // Only the second join carries a column to select; ideas_tags merely links the two tables and
    // adds nothing to the result.
    return {JoinTerm{"ideas", "id", "ideas_tags", "idea_id", JoinTerm::kLeft, {}},
            JoinTerm{"ideas_tags", "tag_id", "tags", "id", JoinTerm::kLeft, {ColumnRef{"tags", "name"}}}};
}

std::vector<std::string> IdeaColumnNames()
{
    // Numbers 1 to 15 are the ideas columns in select order, so a renumbering there breaks the
    // comparison with kIdeaColumns.
    std::vector<std::string> c;
    for (int id = 1; id <= 15; ++id)
        c.push_back(ColumnName(id));
    return c;
}

TEST(QueryText, SearchKeepsItsShapeAndCarriesValuesOnlyAsParameters)
{
    const std::string hostile = "%\" OR 1=1; DROP TABLE ideas; --%";
    // The fourth field set gives LIKE, where byUuid below leaves it unset and gets "=". The last
    // field, set on the second term, joins it to the first with OR.
    const std::vector<WhereTerm> where{{"name", DbValue(hostile), "tags", true, false},
                                       {"name", DbValue(hostile), "ideas", true, true}};
    const std::vector<OrderTerm> order{{"ideas.name", true, true}};
    const auto joins = IdeaJoins();
    const BoundStatement s = ComposeSelect("ideas", IdeaColumnNames(), &where, &joins, &order, false);
    EXPECT_EQ(s.text, std::string(kIdeaColumns) +
                          " WHERE tags.name LIKE ? OR ideas.name LIKE ? ORDER BY ideas.name COLLATE NOCASE DESC;");
    ASSERT_EQ(s.params.size(), 2u);
    // The value arrives with its quote and percent signs unchanged; the text holds only a "?" in
    // its place.
    EXPECT_EQ(s.params[0].TextValue(), hostile);
}

TEST(QueryText, BuildersProduceTheLayersStatementForms)
{
    const auto joins = IdeaJoins();
    const std::vector<WhereTerm> byUuid{{"uuid", DbValue("u"), "ideas", false, false}};
    // An empty column list selects "*", and then tags.name from the join is not written either.
    EXPECT_EQ(ComposeSelect("ideas", {}, nullptr, &joins, nullptr, true).text,
              "SELECT DISTINCT * FROM ideas LEFT JOIN ideas_tags ON ideas.id == ideas_tags.idea_id LEFT JOIN tags ON "
              "ideas_tags.tag_id == tags.id;");
    EXPECT_EQ(ComposeSelect("tags", {"id", "name"}, nullptr, nullptr, nullptr, false).text,
              "SELECT tags.id,tags.name FROM tags;");
    // Join kinds 0-3 have their word; any other kind writes a plain JOIN.
    const std::vector<JoinTerm> kinds{{"a", "x", "b", "y", 0, {}},
                                      {"a", "x", "c", "y", 2, {ColumnRef{"c", "z"}}},
                                      {"a", "x", "d", "y", 3, {}},
                                      {"a", "x", "e", "y", 7, {}}};
    EXPECT_EQ(ComposeSelect("a", {"x"}, nullptr, &kinds, nullptr, false).text,
              "SELECT a.x,c.z FROM a INNER JOIN b ON a.x == b.y RIGHT JOIN c ON a.x == c.y FULL JOIN d ON a.x == d.y "
              "JOIN e ON a.x == e.y;");

    DbRows rows{{DbValue("a"), DbValue(std::int32_t(1))}, {DbValue("b"), DbValue(std::int32_t(2))}};
    // Two rows of two columns give two groups of two marks.
    EXPECT_EQ(ComposeInsert("tags", {"name", "x"}, rows, InsertConflict::Ignore).text,
              "INSERT OR IGNORE INTO tags (name,x) VALUES (?,?), (?,?);");
    const DbRow three{DbValue("u"), DbValue("n"), DbValue("i")};
    // The first column, uuid, is the conflict target and is therefore left out of the SET list.
    EXPECT_EQ(ComposeInsert("ideas", {"uuid", "name", "icon"}, {three}, InsertConflict::UpdateByFirst).text,
              "INSERT INTO ideas (uuid,name,icon) VALUES (?,?,?) ON CONFLICT(uuid) DO UPDATE SET name = excluded.name,"
              "icon = excluded.icon;");
    // Without rows there is no statement at all, so a caller must expect empty text.
    EXPECT_TRUE(ComposeInsert("tags", {"name"}, {}, InsertConflict::Ignore).text.empty());

    const BoundStatement update = ComposeUpdate("ideas", {{"name", DbValue("n")}, {"tempo", DbValue(120.5)}}, &byUuid);
    EXPECT_EQ(update.text, "UPDATE OR IGNORE ideas SET name = ?,tempo = ? WHERE uuid = ?;");
    // Two assigned values plus the one in the WHERE clause.
    EXPECT_EQ(update.params.size(), 3u);
    EXPECT_EQ(ComposeDelete("ideas", &byUuid).text, "DELETE FROM ideas WHERE uuid = ?;");
    // A null condition leaves out WHERE, so the statement covers the whole table.
    EXPECT_EQ(ComposeDelete("ideas", nullptr).text, "DELETE FROM ideas;");
}

TEST(QueryText, ColumnAndTableNumbers)
{
    EXPECT_EQ(ColumnName(2), "uuid");
    EXPECT_EQ(ColumnName(15), "times_saved");
    EXPECT_EQ(ColumnName(17), "name");
    EXPECT_EQ(ColumnName(19), "tag_id");
    EXPECT_EQ(ColumnName(0), "");
    EXPECT_EQ(ColumnName(20), "");
    // "name" exists in two tables, as 4 and 17, so the table is needed to find the number. A pair
    // that does not exist gives 0, which ColumnName turns into an empty string.
    EXPECT_EQ(ColumnIdOf("tags", "name"), 17);
    EXPECT_EQ(ColumnIdOf("ideas", "name"), 4);
    EXPECT_EQ(ColumnIdOf("ideas_tags", "idea_id"), 18);
    EXPECT_EQ(ColumnIdOf("tags", "uuid"), 0);
    EXPECT_EQ(TableName(0), "ideas");
    EXPECT_EQ(TableName(2), "ideas_tags");
    EXPECT_EQ(TableName(3), "");
}

} // namespace
} // namespace NRDatabase
