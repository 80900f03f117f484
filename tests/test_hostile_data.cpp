// Hostile texts: whatever the earlier-release rows hold (quotes, semicolons
// and pieces of SQL, Cyrillic, mixed scripts, emoji, control characters,
// empty texts, a text of 100,000 characters, null keys) is data. It arrives
// in the current-release tables character for character, and nothing of it
// ever becomes part of a statement: no table is dropped or emptied, the
// earlier-release tables stay as they were. The same holds for the name of
// the database given on the command line.
#include "app/Kormilm2.h"
#include "app/widgets/TStatusBar.h"
#include "schema/DemoDatabase.h"
#include "schema/SchemaSql.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/MigrationRun.h"
#include "tests/TableSnapshot.h"
#include "tests/ProgramRun.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"

#include <QRegularExpression>
#include <QCheckBox>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <string>
#include <vector>

#ifndef KORMIL_BINARY
#error "KORMIL_BINARY must name the built program"
#endif

namespace {


// 100,000 characters of three scripts, with a quote and an emoji in every
// group of four: 125,000 UTF-16 units, 200,000 bytes of UTF-8.
QString LongText() {
  QString text;
  for (int i = 0; i < 25000; ++i) text += QStringLiteral("Жx😀'");
  return text;
}

// Each object of the fixture carries one of these in every text field of
// every earlier-release table it touches.
const QStringList& HostileTexts() {
  static const QStringList texts = {
      QStringLiteral("'); DROP TABLE BASFUND; --"),
      QStringLiteral("\"; DELETE FROM BF_O WHERE ''=''; --"),
      QStringLiteral("O'Brien; SELECT * FROM Param /* */ --"),
      QStringLiteral("Станок токарный «Ленинград» №3, ёЁ"),
      QStringLiteral("Ωμέγα Ж 漢字 العربية עברית"),
      QStringLiteral("🛠️🏭👩‍🔧😀"),
      QString(),
      QStringLiteral("a\tb\nc\r\nd \\N \\. %1 %s {0}"),
      QStringLiteral("  пробелы вокруг  "),
      LongText(),
  };
  return texts;
}

// Keys are short (a database may index only so many bytes of a key) but no
// less hostile: a number keeps them apart.
QString Key(const char* prefix, int i) {
  static const QStringList tails = {"'", "\";", "--", "Ж", "😀", "", " ", "%1", ")", "\\"};
  return QString::fromUtf8(prefix) + QString::number(i) + tails[i % tails.size()];
}

QString Literal(const QString& text) { return QLatin1Char('\'') + QString(text).replace('\'', "''") + QLatin1Char('\''); }

// The rows of one object i in every earlier-release table, as INSERT
// statements of the test's own.
QStringList HostileRows(int i) {
  const QString h = Literal(HostileTexts()[i]);
  const QString uc = Literal(Key("U", i)), uk = Literal(Key("K", i)), na = Literal(Key("N", i));
  const QString cg = Literal(Key("CG", i)), g = Literal(Key("G", i)), s = Literal(Key("S", i));
  const QString number = QString::number(i);
  return {
      QStringLiteral("INSERT INTO BASFUND VALUES (%1, %2, %3, %2, %2, %2, '2001-01-15 00:00:00', %2, NULL, %2)")
          .arg(uc, h, number),
      QStringLiteral("INSERT INTO BASFSUM VALUES (%1, %2, '2001-01-31 00:00:00', %3, %3, %3, %4, 20, 5, 100.5)")
          .arg(uk, uc, h, na),
      QStringLiteral("INSERT INTO INFONA VALUES (%1, '1', 12.5, %2, %2, 5)").arg(na, h),
      QStringLiteral("INSERT INTO INFONAG VALUES (%1, %2, 1, %3)").arg(QString::number(i + 1), h, na),
      QStringLiteral("INSERT INTO Classgroups VALUES (%1, %2, %2, 1, 2)").arg(cg, h),
      QStringLiteral("INSERT INTO Groups VALUES (%1, %2, %3)").arg(g, cg, h),
      QStringLiteral("INSERT INTO Classsubgroups VALUES (%1, %2, %3, %3)").arg(s, g, h),
      QStringLiteral("INSERT INTO Codes VALUES (%1, %2, %3)").arg(Literal(Key("C", i)), s, h),
  };
}

void CreateHostileDatabase(TestDatabase& db) {
  db.CreateLayouts();
  db.Exec("INSERT INTO Param VALUES (0, 'PATCH', 'patch40')");
  for (int i = 0; i < HostileTexts().size(); ++i) db.ExecAll(HostileRows(i));
}

// Removes blanks and control characters from both ends, as the norm names are.
QString TrimControls(const QString& text) {
  qsizetype first = 0, last = text.size();
  while (first < last && text[first].unicode() <= 32) ++first;
  while (last > first && text[last - 1].unicode() <= 32) --last;
  return text.mid(first, last - first);
}


// One column of a query: the texts exactly as stored (single columns are
// not joined, so no character of theirs is mistaken for a separator).
QStringList Column(TestDatabase& db, const QString& sql) { return db.Rows(sql); }

// Two lists of texts, equal character for character; a difference is told
// by its place and a short beginning, not by texts of 100,000 characters.
::testing::AssertionResult SameTexts(const QStringList& actual, const QStringList& expected) {
  const auto shown = [](const QString& text) {
    QString start = text.left(60);
    start.replace('\r', "\\r").replace('\n', "\\n").replace('\t', "\\t");
    return QStringLiteral("\"%1\"%2 (%3 characters)")
        .arg(start, text.size() > 60 ? QStringLiteral("…") : QString())
        .arg(text.size())
        .toStdString();
  };
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure() << actual.size() << " texts instead of " << expected.size();
  for (qsizetype i = 0; i < actual.size(); ++i)
    if (actual[i] != expected[i])
      return ::testing::AssertionFailure() << "text " << i << " is " << shown(actual[i]) << " instead of "
                                           << shown(expected[i]);
  return ::testing::AssertionSuccess();
}

// The tables whose content differs between two snapshots.
QStringList Changed(const TableSnapshot& before, const TableSnapshot& after) {
  QStringList changed;
  for (const auto& [table, rows] : after.tables)
    if (before.tables.count(table) == 0 || before.tables.at(table) != rows) changed << table;
  return changed;
}

QStringList Sorted(QStringList texts) {
  texts.sort();
  return texts;
}

QStringList Trimmed(const QStringList& texts) {
  QStringList trimmed;
  for (const QString& text : texts) trimmed << TrimControls(text);
  return trimmed;
}

// A target column and the source column it is copied from, both as one
// query ordered by the key that the transfer carries over.
struct Copy {
  const char* target;
  const char* source;
};

class HostileTextTest : public ::testing::TestWithParam<TestEngineKind> {};

TEST_P(HostileTextTest, ArriveCharacterForCharacterAndChangeNoStatement) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  CreateHostileDatabase(db);
  const TableSnapshot before = TakeSnapshot(db, EarlierReleaseTables());

  const MigrationRun migration = MigrateBothRuns(db);

  ASSERT_TRUE(migration.outcome.Succeeded()) << migration.boxes.join(" / ").toStdString();
  EXPECT_TRUE(migration.boxes.isEmpty()) << migration.boxes.join(" / ").toStdString();
  EXPECT_EQ(migration.lamps, (std::array<int, 6>{1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(Changed(before, TakeSnapshot(db, EarlierReleaseTables())), QStringList());
  const int objects = static_cast<int>(HostileTexts().size());
  for (const QString& table : CurrentReleaseTables())
    EXPECT_GE(Column(db, "SELECT count(*) FROM " + table).value(0).toInt(), objects) << table.toStdString();

  const std::vector<Copy> copies = {
      {"SELECT ID FROM BF_O ORDER BY ID", "SELECT UC FROM BASFUND ORDER BY UC"},
      {"SELECT Obj_Name FROM BF_O ORDER BY ID", "SELECT FName FROM BASFUND ORDER BY UC"},
      {"SELECT FabNum FROM BF_O ORDER BY ID", "SELECT FabNum FROM BASFUND ORDER BY UC"},
      {"SELECT MadeY FROM BF_O ORDER BY ID", "SELECT MadeY FROM BASFUND ORDER BY UC"},
      {"SELECT ND_Inp FROM BF_O ORDER BY ID", "SELECT NDInp FROM BASFUND ORDER BY UC"},
      {"SELECT ND_Out FROM BF_O ORDER BY ID", "SELECT NDOut FROM BASFUND ORDER BY UC"},
      {"SELECT ID FROM BF_W ORDER BY ID", "SELECT UK FROM BASFSUM ORDER BY UK"},
      {"SELECT Obj_ID FROM BF_W ORDER BY ID", "SELECT UC FROM BASFSUM ORDER BY UK"},
      {"SELECT Obj_Num FROM BF_W ORDER BY ID",
       "SELECT B.OwnNum FROM BASFSUM W INNER JOIN BASFUND B ON W.UC = B.UC ORDER BY W.UK"},
      {"SELECT Depo_ID FROM BF_W ORDER BY ID", "SELECT Dep FROM BASFSUM ORDER BY UK"},
      {"SELECT Pers_ID FROM BF_W ORDER BY ID", "SELECT Fioid FROM BASFSUM ORDER BY UK"},
      {"SELECT Acc_ID FROM BF_W ORDER BY ID", "SELECT Bal FROM BASFSUM ORDER BY UK"},
      {"SELECT Norm_ID FROM BF_H ORDER BY ID", "SELECT NACode FROM BASFSUM ORDER BY UK"},
      // WCipher and SCipher hold the same text: a long code and a short one
      // both give it.
      {"SELECT Norm_Code FROM BF_H ORDER BY ID",
       "SELECT N.WCipher FROM BASFSUM W INNER JOIN INFONA N ON W.NACode = N.NACode ORDER BY W.UK"},
      {"SELECT Obj_ID FROM BF_S ORDER BY ID", "SELECT UC FROM BASFSUM ORDER BY UK"},
      {"SELECT ID FROM BF_Norm WHERE book_ID = 'i' ORDER BY ID", "SELECT NACode FROM INFONA ORDER BY NACode"},
      {"SELECT Norm_Code FROM BF_Norm WHERE book_ID = 'i' ORDER BY ID",
       "SELECT WCipher FROM INFONA ORDER BY NACode"},
      {"SELECT ID FROM BF_Norm WHERE book_ID = 'c' AND norm_Level = 1 ORDER BY ID", "SELECT CGCode FROM Classgroups ORDER BY CGCode"},
      {"SELECT Name FROM BF_Norm WHERE book_ID = 'c' AND norm_Level = 1 ORDER BY ID", "SELECT GName FROM Classgroups ORDER BY CGCode"},
      {"SELECT Norm_Code FROM BF_Norm WHERE book_ID = 'c' AND norm_Level = 1 ORDER BY ID",
       "SELECT GNumber FROM Classgroups ORDER BY CGCode"},
      {"SELECT ID FROM BF_Norm WHERE book_ID = 'c' AND norm_Level = -1 ORDER BY ID", "SELECT ID FROM Codes ORDER BY ID"},
      {"SELECT Norm_Code FROM BF_Norm WHERE book_ID = 'c' AND norm_Level = -1 ORDER BY ID", "SELECT Code FROM Codes ORDER BY ID"},
  };
  for (const Copy& copy : copies) {
    const QStringList source = Column(db, copy.source);
    ASSERT_EQ(source.size(), objects) << copy.source;
    EXPECT_TRUE(SameTexts(Column(db, copy.target), source)) << copy.target;
  }
  // Norm names lose blanks and control characters at both ends, nothing else.
  EXPECT_TRUE(SameTexts(Column(db, "SELECT Name FROM BF_Norm WHERE book_ID = 'i' ORDER BY ID"),
                        Trimmed(Column(db, "SELECT GName FROM INFONAG G INNER JOIN INFONA N ON G.NACode = N.NACode "
                                           "ORDER BY N.NACode"))));
  // Groups and subgroups get fresh keys: their texts are compared as sets.
  EXPECT_TRUE(SameTexts(Sorted(Column(db, "SELECT Name FROM BF_Norm WHERE book_ID = 'c' AND norm_Level = 2")),
                        Sorted(Column(db, "SELECT GName FROM Groups"))));
  EXPECT_TRUE(SameTexts(Sorted(Column(db, "SELECT Name FROM BF_Norm WHERE book_ID = 'c' AND norm_Level = 3")),
                        Sorted(Column(db, "SELECT SName FROM Classsubgroups"))));
  EXPECT_TRUE(SameTexts(Sorted(Column(db, "SELECT Comment FROM BF_Norm WHERE book_ID = 'c' AND norm_Level = 3")),
                        Sorted(Column(db, "SELECT Comment FROM Classsubgroups"))));
  // The longest text is there whole.
  EXPECT_EQ(Column(db, "SELECT Obj_Name FROM BF_O").count(LongText()), 1);
}

std::string EngineCaseName(const ::testing::TestParamInfo<TestEngineKind>& info) { return EngineName(info.param); }

INSTANTIATE_TEST_SUITE_P(Engines, HostileTextTest, ::testing::ValuesIn(AllTestEngines()), EngineCaseName);

// A target column shorter than a text: a database that holds declared
// lengths refuses the save, so the transfer fails as a whole and its target
// stays as it was; SQLite ignores the length and keeps the whole text.
TEST_P(HostileTextTest, TextLongerThanItsTargetColumnIsRefusedWholeOrKeptWhole) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  CreateHostileDatabase(db);
  db.Exec("DROP TABLE BF_O");
  db.Exec("CREATE TABLE BF_O (ID VARCHAR PRIMARY KEY, Obj_Name VARCHAR(50), Owner INTEGER, FabNum VARCHAR, "
          "MadeY VARCHAR, ND_Inp VARCHAR, DD_Inp TIMESTAMP, ND_Out VARCHAR, DD_Out TIMESTAMP)");
  const TableSnapshot before = TakeSnapshot(db, EarlierReleaseTables() + CurrentReleaseTables());

  const MigrationRun migration = MigrateBothRuns(db);

  if (GetParam() == TestEngineKind::Postgres) {
    EXPECT_TRUE(migration.outcome.ran);
    EXPECT_EQ(migration.outcome.error, teApply);
    EXPECT_EQ(migration.lamps, (std::array<int, 6>{2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Changed(before, TakeSnapshot(db, EarlierReleaseTables() + CurrentReleaseTables())), QStringList());
    ASSERT_FALSE(db.Database().FailureNotes().isEmpty());
    EXPECT_TRUE(db.Database().FailureNotes().first().contains("BF_O")) << db.Database().FailureNotes().first().toStdString();
  } else {
    EXPECT_TRUE(migration.outcome.Succeeded()) << migration.boxes.join(" / ").toStdString();
    EXPECT_EQ(Column(db, "SELECT Obj_Name FROM BF_O").count(LongText()), 1);
  }
}

// SQLite lets keys be null, and any text field be empty. A null key reads
// as an empty text; empty texts stay empty texts, never nulls.
TEST(NullKeyTest, NullKeysArriveAsEmptyKeysAndEmptyTextsStayEmpty) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  db.CreateLayouts();
  db.ExecAll({
      "INSERT INTO Param VALUES (0, 'PATCH', 'patch40')",
      "INSERT INTO BASFUND VALUES (NULL, '', 0, '', '', '', NULL, '', NULL, '')",
      "INSERT INTO BASFUND VALUES ('U1', '', 1, '', '', '', NULL, '', NULL, '')",
      "INSERT INTO BASFSUM VALUES (NULL, 'U1', '2001-01-31 00:00:00', '', '', '', '', 0, 0, 0)",
      "INSERT INTO Classgroups VALUES (NULL, '', '', 0, 0)",
      "INSERT INTO Classgroups VALUES ('CG1', '', '', 0, 0)",
      "INSERT INTO Groups VALUES ('G1', 'CG1', '')",
      "INSERT INTO Classsubgroups VALUES ('S1', 'G1', '', '')",
      "INSERT INTO Codes VALUES (NULL, 'S1', '')",
  });
  const TableSnapshot before = TakeSnapshot(db, EarlierReleaseTables());

  const MigrationRun migration = MigrateBothRuns(db);

  ASSERT_TRUE(migration.outcome.Succeeded()) << migration.boxes.join(" / ").toStdString();
  EXPECT_EQ(Changed(before, TakeSnapshot(db, EarlierReleaseTables())), QStringList());
  EXPECT_EQ(Column(db, "SELECT ID || '|' || Obj_Name || '|' || FabNum || '|' || ND_Out FROM BF_O ORDER BY ID"),
            (QStringList{"|||", "U1|||"}));
  for (const char* table : {"BF_W", "BF_H", "BF_S"})
    EXPECT_EQ(Column(db, QString("SELECT ID || '|' || Obj_ID FROM ") + table), QStringList{"|U1"}) << table;
  EXPECT_EQ(Column(db, "SELECT Depo_ID || Pers_ID || Acc_ID || Obj_Num FROM BF_W"), QStringList{""});
  // The class group with the null key is not joined; the code with it is
  // written under the empty key.
  EXPECT_EQ(Column(db, "SELECT ID FROM BF_Norm WHERE norm_Level IN (1, -1) ORDER BY norm_Level"),
            (QStringList{"", "CG1"}));
}

// A key is one whole text, tabs included. The latest card record of a
// disposed object is found again by its key, however the key reads, and its
// location and norm periods end at the disposal date.
TEST(KeyWithTabTest, LatestPeriodsOfADisposedObjectEndAtItsDisposal) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  db.CreateLayouts();
  db.ExecAll({
      "INSERT INTO Param VALUES (0, 'PATCH', 'patch40')",
      "INSERT INTO BASFUND (UC, FName, DDOut) VALUES ('U1', 'Станок', '2001-03-15 00:00:00')",
      "INSERT INTO BASFSUM VALUES ('K\t1', 'U1', '2001-01-31 00:00:00', '1', 'P1', '01', 'N1', 10, 10, 100)",
      "INSERT INTO BASFSUM VALUES ('K;2', 'U1', '2001-02-28 00:00:00', '1', 'P1', '01', 'N1', 20, 10, 100)",
  });

  ASSERT_TRUE(MigrateBothRuns(db).outcome.Succeeded());

  for (const char* table : {"BF_W", "BF_H"})
    EXPECT_EQ(Column(db, QString("SELECT Date_end || '|' || Doc_end FROM ") + table),
              QStringList{"2001-03-15 00:00:00|_NO__CODE_"})
        << table;
}

// ---------------------------------------------------------------- the database's name

// A file name is only ever a file name: one that reads like SQL is opened
// and migrated like any other.
TEST(DatabaseNameTest, SqliteFileNamedLikeSqlIsMigratedLikeAnyOther) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("kormil'; DROP TABLE BASFUND; --\".db"));
  DemoDatabase::Write(path, DemoOptions{1, 10, 1, false});

  const ProgramRun run = RunProgram({"--database", path, "--batch", "--reference", "--cardfile"});

  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  // Beside the database only its copy and its protocol, named after it.
  const QStringList files = QDir(dir.path()).entryList(QDir::Files);
  ASSERT_EQ(files.size(), 3) << files.join(" / ").toStdString();
  EXPECT_TRUE(files.contains(QFileInfo(path).fileName()));
  EXPECT_TRUE(files.filter(QRegularExpression(
                               "^kormil'; DROP TABLE BASFUND; --\"\\.before-migration-\\d{8}-\\d{6}\\.db$"))
                  .size() == 1)
      << files.join(" / ").toStdString();
  EXPECT_TRUE(files.filter(QRegularExpression(
                               "^kormil'; DROP TABLE BASFUND; --\"\\.migration-\\d{8}-\\d{6}\\.log$"))
                  .size() == 1)
      << files.join(" / ").toStdString();
  // A batch run names the copy on standard error.
  const QStringList copies = files.filter(".before-migration-");
  ASSERT_EQ(copies.size(), 1);
  EXPECT_TRUE(run.err.split('\n').contains("kormil: резервная копия: " +
                                             QDir::toNativeSeparators(QDir(dir.path()).filePath(copies.first()))))
      << run.err.toStdString();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT (SELECT count(*) FROM BASFUND), (SELECT count(*) FROM BF_O)", -1,
                               &statement, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), 10);
  EXPECT_EQ(sqlite3_column_int(statement, 1), 10);
  sqlite3_finalize(statement);
  sqlite3_close(raw);
}

// A server's database name that reads like a connection option or like SQL
// names a database of that name, which does not exist: the connection
// fails, it is not made to the test database under other settings.
TEST(DatabaseNameTest, PostgresNameWithQuotesAndSemicolonsIsOnlyAName) {
  TestDatabase server(TestEngineKind::Postgres);
  REQUIRE_TEST_DATABASE(server);
  const QUrl url(server.DatabaseName());
  const QString name = url.path().mid(1);
  for (const QString& hostile : {name + "' user='postgres", name + "' options='-c search_path=public",
                                 name + "; DROP SCHEMA public CASCADE; --"}) {
    QUrl named(url);
    named.setPath(QLatin1Char('/') + hostile);

    const ProgramRun run = RunProgram({"--database", named.toString(QUrl::FullyEncoded), "--batch", "--reference"});

    EXPECT_EQ(run.exitCode, 1) << hostile.toStdString();
    const QStringList lines = run.err.split('\n', Qt::SkipEmptyParts).filter(QStringLiteral("Перенос данных ОФ\t"));
    ASSERT_EQ(lines.size(), 1) << run.err.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Перенос данных ОФ\t16\tНе удалось подключиться к базе данных\\n")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(hostile)) << lines[0].toStdString();
  }
  EXPECT_EQ(server.Rows("SELECT count(*) FROM pg_namespace WHERE nspname = 'public'"), QStringList{"1"});
}

}  // namespace
