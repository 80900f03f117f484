// Nothing written anywhere but the five new tables, and nothing changed on
// the way: schemas with hostile names, tables that differ only in letter
// case, targets whose key could take a row twice, date-times at the very
// end of a month and of the calendar.
#include "tests/MigrationRun.h"
#include "tests/SmallFixture.h"
#include "tests/TableSnapshot.h"
#include "tests/TestDatabases.h"

#include "data/qor/TqorError.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

QString Unique(const QString& prefix) {
  return prefix + QString::number(QRandomGenerator::global()->generate64(), 16);
}

std::string Joined(const QStringList& lines) { return lines.join(QStringLiteral(" / ")).toStdString(); }

std::string EngineOnlyName(const ::testing::TestParamInfo<TestEngineKind>& param) { return EngineName(param.param); }

// ---------------------------------------------------------------- schemas

// A table in a schema of its own that no statement of the program may reach.
class Sentinel {
 public:
  explicit Sentinel(TestDatabase& db) : db_(db), schema_(Unique(QStringLiteral("sentinel_"))) {
    db_.Exec(QStringLiteral("CREATE SCHEMA %1").arg(schema_));
    db_.Exec(QStringLiteral("CREATE TABLE %1.basfund (x INTEGER)").arg(schema_));
    db_.Exec(QStringLiteral("INSERT INTO %1.basfund VALUES (7)").arg(schema_));
  }
  ~Sentinel() { db_.Exec(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema_)); }
  const QString& Schema() const { return schema_; }
  QStringList Rows() { return db_.Rows(QStringLiteral("SELECT x FROM %1.basfund").arg(schema_)); }

 private:
  TestDatabase& db_;
  QString schema_;
};

TEST(HostileSchemaTest, MigratesIntoTheSchemaOnTheSearchPathAndNowhereElse) {
  // %1 is replaced by the sentinel's schema: the first name, put into a
  // statement as it looks, would end it and drop the sentinel's table.
  const QStringList prefixes = {
      QStringLiteral("\"x\" FROM STDIN; DROP TABLE %1.basfund; --"),
      QStringLiteral("\"quoted\""),
      QStringLiteral("a.b"),
      QStringLiteral("a;b"),
      QStringLiteral("with blanks "),
      QStringLiteral("Схема учета "),
  };
  for (const QString& prefix : prefixes) {
    SCOPED_TRACE(prefix.toStdString());
    TestDatabase db(TestEngineKind::Postgres);
    REQUIRE_TEST_DATABASE(db);
    const std::map<std::string, QStringList>& complete = CompleteResult(TestEngineKind::Postgres);
    Sentinel sentinel(db);
    TestDatabase hostile(TestEngineKind::Postgres, QString(prefix).replace(QStringLiteral("%1"), sentinel.Schema()));
    REQUIRE_TEST_DATABASE(hostile);
    CreateFixture(hostile);

    const MigrationRun migration = MigrateBothRuns(hostile);

    EXPECT_TRUE(migration.outcome.Succeeded()) << Joined(migration.boxes + migration.notes);
    EXPECT_EQ(Parts(hostile), complete);
    EXPECT_EQ(sentinel.Rows(), QStringList{QStringLiteral("7")});
  }
}

// Unquoted names are folded to lower case: the program's queries read
// bf_o, and the save must write bf_o, never a "BF_O" beside it.
TEST(CaseShadowTest, SavesIntoTheTableTheQueriesRead) {
  TestDatabase db(TestEngineKind::Postgres);
  REQUIRE_TEST_DATABASE(db);
  const std::map<std::string, QStringList>& complete = CompleteResult(TestEngineKind::Postgres);
  CreateFixture(db);
  for (const char* table : {"BF_O", "BF_Norm", "BF_W", "BF_H", "BF_S"})
    db.Exec(QStringLiteral("CREATE TABLE \"%1\" (LIKE %1 INCLUDING ALL)").arg(QString::fromLatin1(table)));

  const MigrationRun migration = MigrateBothRuns(db);

  EXPECT_TRUE(migration.outcome.Succeeded()) << Joined(migration.boxes + migration.notes);
  EXPECT_EQ(Parts(db), complete);
  for (const char* table : {"BF_O", "BF_Norm", "BF_W", "BF_H", "BF_S"})
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(QString::fromLatin1(table))),
              QStringList{QStringLiteral("0")})
        << table;
}

// Rows read from one table are never stored into another, on any engine.
class OriginTest : public ::testing::TestWithParam<TestEngineKind> {};

TEST_P(OriginTest, RowsReadFromAnotherTableAreNotStored) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  db.Exec(QStringLiteral("CREATE TABLE BF_S (ID VARCHAR(10) PRIMARY KEY, Obj_ID VARCHAR(10))"));
  db.Exec(QStringLiteral("CREATE TABLE other (ID VARCHAR(10) PRIMARY KEY, Obj_ID VARCHAR(10))"));
  db.Exec(QStringLiteral("INSERT INTO other VALUES ('1', 'a')"));
  TqorEngine& engine = db.Database().ConnectedEngine();
  QorRowSet rows;
  engine.Select(QStringLiteral("SELECT * FROM other"), rows);
  QorChangeSet changes;
  changes.rows = &rows;
  changes.table = QStringLiteral("BF_S");
  changes.keyColumn = 0;
  changes.batches.push_back({QorChangeBatch::Kind::Insert, {0, 1}, {0}, {}});

  QString error;
  try {
    engine.Store(changes);
  } catch (const TqorError& refused) {
    error = refused.Message();
  }

  EXPECT_TRUE(error.contains(QStringLiteral("строки прочитаны из таблицы"))) << error.toStdString();
  EXPECT_TRUE(error.contains(QStringLiteral("other"))) << error.toStdString();
  EXPECT_EQ(db.Rows(QStringLiteral("SELECT count(*) FROM BF_S")), QStringList{QStringLiteral("0")});
}

// ODBC sources do not say which table a column came from.
INSTANTIATE_TEST_SUITE_P(Engines, OriginTest, ::testing::Values(TestEngineKind::Sqlite, TestEngineKind::Postgres),
                         EngineOnlyName);

// ---------------------------------------------------------------- target keys

struct KeyCase {
  const char* name;
  std::vector<Alteration> alterations;
  QStringList statements;
  bool odbcTells;       // the ODBC catalog can tell (it does not report partial indexes)
  QStringList refused;  // the tables named as not keyed; none: the migration runs
};

const QString kNotKeyed = QStringLiteral(
    "в таблице %1 нет первичного ключа или уникального индекса по %2: строки с одинаковым ключом не были бы замечены");

const std::vector<KeyCase> kKeyCases = {
    {"BalancesWithoutKey", {{"BF_S", "ID VARCHAR PRIMARY KEY", "ID VARCHAR"}}, {}, true, {"BF_S"}},
    {"NormsWithoutKey", {{"BF_Norm", "Comment VARCHAR,\n  PRIMARY KEY (book_ID, ID)", "Comment VARCHAR"}}, {}, true,
     {"BF_Norm"}},
    {"TwoWithoutKey",
     {{"BF_O", "ID VARCHAR PRIMARY KEY", "ID VARCHAR"}, {"BF_W", "ID VARCHAR PRIMARY KEY", "ID VARCHAR"}}, {}, true,
     {"BF_O", "BF_W"}},
    {"OnlyAPartialIndex", {{"BF_H", "ID VARCHAR PRIMARY KEY", "ID VARCHAR"}},
     {"CREATE UNIQUE INDEX bf_h_some ON BF_H (ID) WHERE ID <> 'K1'"}, false, {"BF_H"}},
    {"UniqueIndexInsteadOfPrimaryKey", {{"BF_H", "ID VARCHAR PRIMARY KEY", "ID VARCHAR"}},
     {"CREATE UNIQUE INDEX bf_h_id ON BF_H (ID)"}, true, {}},
    {"NormsUniqueByIdAlone", {{"BF_Norm", "PRIMARY KEY (book_ID, ID)", "UNIQUE (ID)"}}, {}, true, {}},
};

class TargetKeyTest : public ::testing::TestWithParam<std::tuple<KeyCase, TestEngineKind>> {};

TEST_P(TargetKeyTest, TargetsThatCouldTakeARowTwiceAreNamedBeforeAnythingIsWritten) {
  const auto& [row, kind] = GetParam();
  TestDatabase db(kind);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db, row.alterations);
  db.ExecAll(row.statements);
  const QStringList tables = EarlierReleaseTables() + CurrentReleaseTables();
  const TableSnapshot before = TakeSnapshot(db, tables);

  const MigrationRun migration = MigrateBothRuns(db);

  if (row.refused.isEmpty()) {
    EXPECT_TRUE(migration.outcome.Succeeded()) << Joined(migration.boxes + migration.notes);
    EXPECT_EQ(Parts(db), CompleteResult(kind));
    return;
  }
  QStringList reasons;
  for (const QString& table : row.refused)
    reasons << kNotKeyed.arg(table, table == QLatin1String("BF_Norm") ? QStringLiteral("book_ID, ID") : QStringLiteral("ID"));
  EXPECT_EQ(migration.boxes, QStringList{QStringLiteral("Перенос не начат, в базе данных ничего не изменено.\n\nПричина:\n") +
                                         reasons.join(QLatin1Char('\n'))});
  EXPECT_FALSE(migration.outcome.ran);
  EXPECT_FALSE(migration.outcome.Succeeded());
  EXPECT_TRUE(TakeSnapshot(db, tables) == before);
}

std::vector<std::tuple<KeyCase, TestEngineKind>> KeyParams() {
  std::vector<std::tuple<KeyCase, TestEngineKind>> params;
  for (const KeyCase& row : kKeyCases)
    for (const TestEngineKind kind : AllTestEngines())
      if (row.odbcTells || kind != TestEngineKind::Odbc) params.emplace_back(row, kind);
  return params;
}

std::string KeyCaseName(const ::testing::TestParamInfo<std::tuple<KeyCase, TestEngineKind>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + EngineName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Keys, TargetKeyTest, ::testing::ValuesIn(KeyParams()), KeyCaseName);

// ---------------------------------------------------------------- the end of a month

class MonthEndTest : public ::testing::TestWithParam<TestEngineKind> {};

// Fractions below the millisecond are cut: the last instant of January
// stays in January (rounded up, it would fall into February and its
// balance row would be merged away), and the last of the calendar stays in
// the year 9999.
TEST_P(MonthEndTest, RecordsKeepTheirMonthToTheLastInstant) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  db.Exec(QStringLiteral("UPDATE BASFSUM SET Dch = '2001-01-31 23:59:59.9996' WHERE UK = 'K1'"));
  db.Exec(QStringLiteral("UPDATE BASFSUM SET Dch = '9999-12-31 23:59:59.9999' WHERE UK = 'K2'"));

  const MigrationRun migration = MigrateBothRuns(db);

  EXPECT_TRUE(migration.outcome.Succeeded()) << Joined(migration.boxes + migration.notes);
  EXPECT_EQ(db.Rows(QStringLiteral("SELECT ID, Date_S FROM BF_S WHERE Obj_ID = 'U1' ORDER BY ID")),
            (QStringList{QStringLiteral("K1|2001-01-31 23:59:59.999"), QStringLiteral("K2|9999-12-31 23:59:59.999")}));
  EXPECT_EQ(db.Rows(QStringLiteral("SELECT ID, Date_begin FROM BF_W WHERE Obj_ID = 'U1' ORDER BY ID")),
            (QStringList{QStringLiteral("K1|2001-01-31 23:59:59.999"), QStringLiteral("K2|9999-12-31 23:59:59.999")}));
}

INSTANTIATE_TEST_SUITE_P(Engines, MonthEndTest, ::testing::ValuesIn(AllTestEngines()), EngineOnlyName);

// ---------------------------------------------------------------- values that cannot be read

class UnreadableValueTest : public ::testing::TestWithParam<TestEngineKind> {};

// A disposal date the program cannot represent fails each record that reads
// it, and the transfers go on with the others when asked to: the disposed
// object's card records are left out, the rest arrive, and no step is
// broken off.
TEST_P(UnreadableValueTest, FailsTheRecordsThatReadItAndNoMore) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  db.Exec(QStringLiteral("UPDATE BASFUND SET DDOut = 'infinity' WHERE UC = 'U2'"));

  const MigrationRun migration = MigrateBothRuns(db, false);

  EXPECT_EQ(migration.outcome.error, teRecord);
  EXPECT_TRUE(migration.boxes.isEmpty()) << Joined(migration.boxes);
  EXPECT_EQ(migration.lamps, (std::array<int, 6>{2, 2, 2, 2, 2, 2}));  // the outcome code adds up
  // U2's records are the third to fifth in the order of objects.
  EXPECT_EQ(migration.log.count(QStringLiteral("запись 3 - ошибка переноса")), 3) << Joined(migration.log);
  EXPECT_TRUE(migration.notes.join(QLatin1Char('\n')).contains(QStringLiteral("\"infinity\" поля DDOut"),
                                                              Qt::CaseInsensitive))
      << Joined(migration.notes);
  for (const char* table : {"BF_O", "BF_W", "BF_H", "BF_S"})
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT DISTINCT %1 FROM %2")
                          .arg(QLatin1String(qstrcmp(table, "BF_O") == 0 ? "ID" : "Obj_ID"), QLatin1String(table))),
              QStringList{QStringLiteral("U1")})
        << table;
}

INSTANTIATE_TEST_SUITE_P(Engines, UnreadableValueTest, ::testing::ValuesIn(AllTestEngines()), EngineOnlyName);

}  // namespace
