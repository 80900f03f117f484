// One earlier-release database gives one result: the same current-release
// tables on SQLite, PostgreSQL and ODBC, and on every run. The plant holds
// what the engines deliver in an order of their own: many card records of
// one object on one date, stored in another order than their keys, and
// classification groups and subgroups of equal names.
#include "tests/MigrationRun.h"
#include "tests/RandomEarlierRelease.h"
#include "tests/TableSnapshot.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"

#include <QHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

namespace {

namespace rer = RandomEarlierRelease;

using Dice = std::mt19937;
size_t Below(Dice& dice, size_t count) { return dice() % count; }

// Fisher-Yates with the engine's numbers, which the standard fixes.
template <class T>
void Shuffle(Dice& dice, std::vector<T>& items) {
  for (size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[Below(dice, i)]);
}

// Each object has records on four dates (two of them in one month), many
// records on every date. Amounts are whole numbers, which every engine
// passes on exactly.
void AddCards(Dice& dice, rer::Plant& plant) {
  const char* const dates[] = {"2005-01-31 00:00:00", "2005-02-28 00:00:00", "2005-03-15 00:00:00",
                               "2005-03-31 00:00:00"};
  const char* const deps[] = {"010", "020", "030"};
  const char* const persons[] = {"10003", "10010"};
  const char* const norms[] = {"N1", "N2", "9901"};
  int key = 0;
  for (const rer::Object& object : plant.objects) {
    double total = 0;
    for (const char* date : dates) {
      for (int i = 0; i < 12; ++i) {
        char uk[16];
        std::snprintf(uk, sizeof uk, "K%05d", ++key);
        const double amount = static_cast<double>(100 + Below(dice, 9000));
        total += amount;
        plant.cards.push_back({uk, object.uc, date, deps[Below(dice, 3)], persons[Below(dice, 2)], "01",
                               norms[Below(dice, 3)], total, amount, static_cast<double>(Below(dice, 90000))});
      }
    }
  }
  Shuffle(dice, plant.cards);
}

// One class group with groups of one name, each with subgroups of one name,
// each with codes "100": every code row equal in what the classification is
// ordered by, so that which group and subgroup gets an entry where is up to
// the order of equal rows.
void AddClassification(Dice& dice, rer::Plant& plant) {
  using Row = std::vector<rer::Value>;
  rer::OtherRows classGroups{"Classgroups",
                             {Row{std::string("CG1"), std::string("01"), std::string("Здания"), 5LL, 15LL}}};
  rer::OtherRows groups{"Groups", {}}, subgroups{"Classsubgroups", {}}, codes{"Codes", {}};
  for (int g = 1; g <= 3; ++g) {
    const std::string group = "G" + std::to_string(g);
    groups.rows.push_back({group, std::string("CG1"), std::string("Цеха")});
    for (int s = 1; s <= 2; ++s) {
      const std::string subgroup = group + "S" + std::to_string(s);
      const rer::Value comment = s == 1 ? rer::Value() : rer::Value(std::string("7"));
      subgroups.rows.push_back({subgroup, group, std::string("Подгруппа"), comment});
      for (int c = 1; c <= 3; ++c)
        codes.rows.push_back({subgroup + "C" + std::to_string(c), subgroup, std::string(c == 2 ? "200" : "100")});
    }
  }
  for (rer::OtherRows* rows : {&groups, &subgroups, &codes}) Shuffle(dice, rows->rows);
  plant.others.insert(plant.others.end(), {classGroups, groups, subgroups, codes});
}

rer::Plant PlantWithTies() {
  rer::Plant plant;
  plant.objects = {{"U1", "И-1", "2004-01-10 00:00:00", std::nullopt},
                   {"U2", "И-2", "2004-02-10 00:00:00", "2005-03-20 00:00:00"},
                   {"U3", "И-3", std::nullopt, std::nullopt}};
  plant.norms = {{"N1", "1", "Ш-1", "123", 120.0}, {"N2", "2", "1.1", "ОКОФ-12345", 60.0}};
  using Row = std::vector<rer::Value>;
  plant.others = {{"Param", {Row{0LL, std::string("PATCH"), std::string("patch40")}}},
                  {"INFONAG",
                   {Row{1LL, std::string("Станки"), 1LL, std::string("N1")},
                    Row{2LL, std::string("Станки"), 2LL, std::string("N2")}}}};
  Dice dice(7);
  AddCards(dice, plant);
  AddClassification(dice, plant);
  return plant;
}

// Rows of BF_Norm as TableSnapshot gives them: book_ID|ID|norm_Index|norm_Level|Name|...
constexpr int kBook = 0, kId = 1, kIndex = 2, kLevel = 3, kName = 4;

// Classification entries of levels 2 and 3 get codes made anew on every
// run; they are named here by the position of their entry instead, also
// where a code entry names its subgroup.
QStringList WithPositionsForCodes(const QStringList& rows) {
  QHash<QString, QString> named;
  for (const QString& row : rows) {
    const QStringList cells = row.split(QLatin1Char('|'));
    const bool generated = cells.size() > kName && cells[kBook] == QLatin1String("c") &&
                           (cells[kLevel] == QLatin1String("2") || cells[kLevel] == QLatin1String("3"));
    if (generated) named.insert(cells[kId], QStringLiteral("<entry %1>").arg(cells[kIndex]));
  }
  QStringList out;
  for (const QString& row : rows) {
    QStringList cells = row.split(QLatin1Char('|'));
    if (cells.size() > kName)
      for (const int field : {kId, kName}) cells[field] = named.value(cells[field], cells[field]);
    out << cells.join(QLatin1Char('|'));
  }
  out.sort();
  return out;
}

// The SQLite ODBC driver stores date-times with their milliseconds, also
// when they are 0. The rows come back sorted again.
QStringList WithoutZeroMilliseconds(QStringList rows) {
  static const QRegularExpression zero(QStringLiteral("(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\\.000"));
  for (QString& row : rows) row.replace(zero, QStringLiteral("\\1"));
  rows.sort();
  return rows;
}

TableSnapshot Migrated(TestDatabase& db, const rer::Plant& plant) {
  rer::Place(db, plant);
  const MigrationRun migration = MigrateBothRuns(db);
  EXPECT_TRUE(migration.outcome.Succeeded()) << EngineName(db.Kind()) << ": "
                                              << migration.boxes.join(" / ").toStdString();
  TableSnapshot snapshot = TakeSnapshot(db, CurrentReleaseTables());
  for (auto& [table, rows] : snapshot.tables) rows = WithoutZeroMilliseconds(rows);
  snapshot.tables[QStringLiteral("BF_Norm")] = WithPositionsForCodes(snapshot.Of(QStringLiteral("BF_Norm")));
  return snapshot;
}

// The rows one snapshot holds and the other does not, table by table.
std::string Differences(const TableSnapshot& a, const TableSnapshot& b) {
  std::string text;
  for (const auto& [table, rows] : a.tables) {
    const QStringList& other = b.Of(table);
    for (const QString& row : rows)
      if (!other.contains(row)) text += "\n  " + table.toStdString() + " only first:  " + row.toStdString();
    for (const QString& row : other)
      if (!rows.contains(row)) text += "\n  " + table.toStdString() + " only second: " + row.toStdString();
  }
  return text;
}

void ExpectSameTables(const TableSnapshot& first, const TableSnapshot& second) {
  for (const QString& table : CurrentReleaseTables()) EXPECT_FALSE(first.Of(table).isEmpty()) << table.toStdString();
  EXPECT_TRUE(first == second) << Differences(first, second);
}

TEST(OneResultPerDatabase, EveryEngineWritesTheSameTables) {
  const rer::Plant plant = PlantWithTies();
  TestDatabase sqlite(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(sqlite);
  const TableSnapshot expected = Migrated(sqlite, plant);
  for (const TestEngineKind kind : {TestEngineKind::Postgres, TestEngineKind::Odbc}) {
    SCOPED_TRACE(EngineName(kind));
    TestDatabase db(kind);
    REQUIRE_TEST_DATABASE(db);
    ExpectSameTables(expected, Migrated(db, plant));
  }
}

TEST(OneResultPerDatabase, PostgresWritesTheSameTablesOnEveryRun) {
  const rer::Plant plant = PlantWithTies();
  TestDatabase first(TestEngineKind::Postgres);
  REQUIRE_TEST_DATABASE(first);
  TestDatabase second(TestEngineKind::Postgres);
  REQUIRE_TEST_DATABASE(second);
  ExpectSameTables(Migrated(first, plant), Migrated(second, plant));
}

// The order the rows were stored in makes no difference either, on an
// engine that delivers rows of equal order keys in that order.
TEST(OneResultPerDatabase, SqliteWritesTheSameTablesWhateverTheStorageOrder) {
  const rer::Plant plant = PlantWithTies();
  rer::Plant reversed = plant;
  std::reverse(reversed.cards.begin(), reversed.cards.end());
  for (rer::OtherRows& rows : reversed.others) std::reverse(rows.rows.begin(), rows.rows.end());
  TestDatabase first(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(first);
  TestDatabase second(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(second);
  ExpectSameTables(Migrated(first, plant), Migrated(second, reversed));
}

}  // namespace
