/*
 * Builds a small database with known rows and turns the results of a migration into sorted text
 * for comparison. CompleteResult joins the two around one undisturbed migration per engine and
 * keeps the outcome as the yardstick for other tests. The engine has to be usable before any of
 * this is called, because the statements throw without a connection.
 */
#include "tests/SmallFixture.h"

#include "schema/SchemaSql.h"
#include "tests/MigrationRun.h"

#include <gtest/gtest.h>

namespace {

// The statements name no columns, so the values must follow the column order of the schema. The
// running sums fit the monthly ones: U2 gets 5 a month and stands at 5, 10 and 15 in K3 to K5.
const QStringList kFixture = {
    "INSERT INTO Param VALUES (0, 'PATCH', 'patch40')",
    "INSERT INTO BASFUND VALUES ('U1', 'Станок', 1, 'F-1', '1991', 'Н-1', '2001-01-15 00:00:00', NULL, NULL, 'И-1')",
    "INSERT INTO BASFUND VALUES ('U2', 'Пресс', 2, 'F-2', '1992', 'Н-2', '2001-01-20 00:00:00', 'В-2', "
    "'2001-03-15 00:00:00', 'И-2')",
    "INSERT INTO BASFSUM VALUES ('K1', 'U1', '2001-01-31 00:00:00', '1', 'P1', '01', 'N1', 10, 10, 100.25)",
    "INSERT INTO BASFSUM VALUES ('K2', 'U1', '2001-02-28 00:00:00', '2', 'P1', '01', 'N1', 20, 10, 100.25)",
    "INSERT INTO BASFSUM VALUES ('K3', 'U2', '2001-01-31 00:00:00', '1', 'P2', '01', 'N2', 5, 5, 50.5)",
    "INSERT INTO BASFSUM VALUES ('K4', 'U2', '2001-02-28 00:00:00', '1', 'P2', '01', 'N2', 10, 5, 50.5)",
    "INSERT INTO BASFSUM VALUES ('K5', 'U2', '2001-03-31 00:00:00', '1', 'P2', '01', 'N2', 15, 5, 50.5)",
    "INSERT INTO INFONA VALUES ('N1', '1', 12.5, 'Ш-1', NULL, NULL)",
    "INSERT INTO INFONA VALUES ('N2', '2', 120, 'Ш-2', '1234567', NULL)",
    "INSERT INTO INFONAG VALUES (1, 'Станки', 1, 'N1')",
    "INSERT INTO INFONAG VALUES (2, ' Прессы ', 1, 'N2')",
    "INSERT INTO Classgroups VALUES ('CG1', '01', 'Здания', 5, 10)",
    "INSERT INTO Groups VALUES ('G1', 'CG1', 'g1')",
    "INSERT INTO Classsubgroups VALUES ('S1', 'G1', 's1', '7')",
    "INSERT INTO Codes VALUES ('C1', 'S1', '100')",
    "INSERT INTO Codes VALUES ('C2', 'S1', '200')",
};

}  // namespace

void CreateFixture(TestDatabase& db, const std::vector<Alteration>& alterations) {
  for (const SchemaLayout layout : {SchemaLayout::EarlierRelease, SchemaLayout::CurrentRelease}) {
    for (QString statement : SchemaStatements(layout)) {
      for (const Alteration& alteration : alterations) {
        // The blank and bracket after the name keep an alteration from also hitting a table whose
        // name merely begins the same.
        if (!statement.startsWith("CREATE TABLE " + alteration.table + " (")) continue;
        // If the schema's wording changes, the replacement would do nothing and the test would run
        // on the ordinary shape; this makes that visible.
        EXPECT_TRUE(statement.contains(alteration.from)) << alteration.from.toStdString();
        statement.replace(alteration.from, alteration.to);
      }
      db.Exec(statement);
    }
  }
  db.ExecAll(kFixture);
}

const std::array<const char*, 6> kParts = {"BF_O", "BF_Norm i", "BF_Norm c", "BF_W", "BF_H", "BF_S"};

std::map<std::string, QStringList> Parts(TestDatabase& db) {
  // Texts that differ from run to run are blanked rather than left out, so each classification row
  // keeps its nine columns.
  const std::map<std::string, QString> queries = {
      {"BF_O", "SELECT * FROM BF_O"},
      {"BF_Norm i", "SELECT * FROM BF_Norm WHERE book_ID = 'i'"},
      {"BF_Norm c",
       "SELECT norm_Level, norm_Index, CASE WHEN norm_Level IN (2, 3) THEN '' ELSE ID END, CASE WHEN norm_Level = -1 "
       "THEN '' ELSE Name END, Norm_Code, Norm_Type, use_Min, use_Max, Comment FROM BF_Norm WHERE book_ID = 'c'"},
      {"BF_W", "SELECT * FROM BF_W"},
      {"BF_H", "SELECT * FROM BF_H"},
      {"BF_S", "SELECT * FROM BF_S"},
  };
  std::map<std::string, QStringList> parts;
  for (const auto& [part, query] : queries) {
    try {
      parts[part] = db.Rows(query);
      parts[part].sort();
    } catch (const std::exception& error) {
      parts[part] = QStringList{QString("<unreadable: ") + error.what() + ">"};
    }
  }
  return parts;
}


// The temporary database makes itself qorDB and puts the previous one back at the end of the
// block, so a test may call this while its own database is alive. The returned reference stays
// valid when another engine is added, as map entries do not move.
const std::map<std::string, QStringList>& CompleteResult(TestEngineKind kind) {
  static std::map<TestEngineKind, std::map<std::string, QStringList>> results;
  if (results.count(kind) == 0) {
    TestDatabase db(kind);
    CreateFixture(db);
    const MigrationRun clean = MigrateBothRuns(db);
    EXPECT_TRUE(clean.outcome.Succeeded()) << clean.boxes.join(" / ").toStdString();
    results[kind] = Parts(db);
    // Two empty results would compare equal and prove nothing, so each part must have rows.
    for (const char* part : kParts) EXPECT_FALSE(results[kind][part].isEmpty()) << part;
  }
  return results.at(kind);
}

