// The reference-book transfers on small databases of both releases: objects
// into BF_O, the depreciation norms and the classification tree into
// BF_Norm, their main paths and the ways they fail.
#include "data/store/QorDateTime.h"
#include "schema/SchemaSql.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/RecordingHost.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"
#include "transfer/Kormilc2.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

const QString kActivateError = "TForm_Template1::DS_Open :\r\n DataSet activated error !";

// A table of the current release made anew from its statement in the
// schema, with the text `from` replaced by `to`.
struct Alteration {
  QString table;
  QString from;
  QString to;
  SchemaLayout layout = SchemaLayout::CurrentRelease;
};

QStringList Recreated(const Alteration& alteration) {
  for (const QString& statement : SchemaStatements(alteration.layout)) {
    if (!statement.startsWith("CREATE TABLE " + alteration.table + " (")) continue;
    EXPECT_TRUE(statement.contains(alteration.from))
        << alteration.table.toStdString() << " has no " << alteration.from.toStdString();
    return {"DROP TABLE " + alteration.table, QString(statement).replace(alteration.from, alteration.to)};
  }
  ADD_FAILURE() << "no table " << alteration.table.toStdString();
  return {};
}

QString ResultLine(int count) { return QString("Результат :%1 записей").arg(count); }
QString SourceLine(int count) { return QString("Источник :%1 записей").arg(count); }

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_DATABASE(db_);
    db_.CreateLayouts();
  }

  TestDatabase db_{TestEngineKind::Sqlite};
  MessageBoxRecorder boxes_;
  StillClock clock_;
  RecordingHost host_;  // keeps a protocol
  CkormilCommander commander_{db_.Database(), clock_};
};

// ============================================================== objects

const char* const kObjectsQuery = "SELECT * FROM BF_O ORDER BY ID";

TEST_F(TransferTest, ObjectsAreCopiedFieldByFieldAndRowsAlreadyThereStay) {
  db_.ExecAll({
      "INSERT INTO BF_O VALUES ('U0', 'Прежний объект', 7, 'P-0', '1980', 'П-1', '1985-01-01 00:00:00', "
      "'П-2', '1990-12-31 00:00:00')",
      // Every field of U1 is null but its key and disposal; U2 is complete.
      "INSERT INTO BASFUND VALUES ('U2', 'Станок токарный', 3, 'F-2', '1999', 'Н-12', '2001-02-03 10:20:30', "
      "NULL, NULL, 'инв. 2')",
      "INSERT INTO BASFUND VALUES ('U1', NULL, NULL, NULL, NULL, NULL, NULL, 'В-7', '2004-05-06 00:00:00', NULL)",
  });

  EXPECT_TRUE(commander_.TransferObjects(host_));

  EXPECT_EQ(db_.Rows(kObjectsQuery),
            (QStringList{
                "U0|Прежний объект|7|P-0|1980|П-1|1985-01-01 00:00:00|П-2|1990-12-31 00:00:00",
                "U1||0||||<null>|В-7|2004-05-06 00:00:00",
                "U2|Станок токарный|3|F-2|1999|Н-12|2001-02-03 10:20:30||<null>",
            }));
  EXPECT_EQ(host_.LogLines(), (QStringList{SourceLine(2), "сортировка - UC", ResultLine(3)}));
  EXPECT_EQ(commander_.Error, teNoError);
  EXPECT_EQ(host_.Lamp(TransferStep::Objects), StepLamp::Succeeded);
  EXPECT_EQ(host_.passes, (std::vector<RecordingHost::Pass>{{2, 2}}));
  ExpectClosedAndReset(host_);
  EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(TransferTest, DisposedObjectsAreLeftOutOnlyWhenAsked) {
  db_.ExecAll({
      "INSERT INTO BASFUND (UC, FName) VALUES ('U1', 'в работе')",
      "INSERT INTO BASFUND (UC, FName, NDOut, DDOut) VALUES ('U2', 'списан', 'А-5', '2003-07-01 00:00:00')",
      "INSERT INTO BASFUND (UC, FName) VALUES ('U3', 'в работе')",
  });
  struct Case {
    bool skipRetired;
    QStringList rows;
  };
  const std::vector<Case> cases = {
      {true, {"U1|в работе|0||||<null>||<null>", "U3|в работе|0||||<null>||<null>"}},
      {false,
       {"U1|в работе|0||||<null>||<null>", "U2|списан|0||||<null>|А-5|2003-07-01 00:00:00",
        "U3|в работе|0||||<null>||<null>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skipRetired ? "skipping disposed objects" : "transferring all");
    db_.Exec("DELETE FROM BF_O");
    RecordingHost host;
    host.options.skipRetired = c.skipRetired;
    CkormilCommander commander(db_.Database(), clock_);

    EXPECT_TRUE(commander.TransferObjects(host));

    EXPECT_EQ(db_.Rows(kObjectsQuery), c.rows);
    // One pass over all three rows: a skipped row is still a row walked.
    EXPECT_EQ(host.passes, (std::vector<RecordingHost::Pass>{{3, 3}}));
    EXPECT_EQ(host.Lamp(TransferStep::Objects), StepLamp::Succeeded);
  }
}

// The source lacks a column that the skip test reads outside the writer's
// guard: the failure is shown and counted, and the transfer still ends
// properly, saving nothing of it.
TEST_F(TransferTest, AFailureOutsideTheWritersEndsTheTransferProperly) {
  db_.ExecAll(Recreated({"BASFUND", "  DDOut TIMESTAMP,\n", "", SchemaLayout::EarlierRelease}));
  db_.ExecAll({"INSERT INTO BASFUND (UC, FName) VALUES ('U1', 'первый')",
               "INSERT INTO BASFUND (UC, FName) VALUES ('U2', 'второй')"});
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stop on error" : "go on after errors");
    RecordingHost host;
    host.options.skipRetired = true;
    host.options.stopOnError = stop;
    const size_t shown = boxes_.Boxes().size();
    CkormilCommander commander(db_.Database(), clock_);

    EXPECT_FALSE(commander.TransferObjects(host));

    EXPECT_EQ(commander.Error, teRecord);
    ASSERT_EQ(boxes_.Boxes().size(), shown + 1);
    const MessageBoxRecorder::Box& box = boxes_.Boxes().back();
    EXPECT_EQ(box.text, QString("Поле \"DDOut\" не найдено"));
    EXPECT_EQ(box.caption, QString("Перенос данных ОФ"));
    EXPECT_EQ(box.flags, 16);
    EXPECT_EQ(host.LogLines(), (QStringList{SourceLine(2), "сортировка - UC", ResultLine(0)}));
    EXPECT_EQ(db_.Rows(kObjectsQuery), QStringList());
    EXPECT_EQ(host.Lamp(TransferStep::Objects), StepLamp::Failed);
    ExpectClosedAndReset(host);
  }
}

// ============================================================== norms

const char* const kNormsQuery = "SELECT * FROM BF_Norm ORDER BY book_ID, norm_Index, ID";

TEST_F(TransferTest, NormsAreJoinedNumberedTrimmedAndTyped) {
  db_.ExecAll({
      "INSERT INTO BF_Norm (book_ID, ID, norm_Index, norm_Level, Name, use_Min, use_Max) "
      "VALUES ('c', 'K1', 1, 1, 'Классификация', 5, 10)",
      "INSERT INTO INFONA VALUES ('N1', '1', 12.5, 'Ш-1', 'S', 10)",
      "INSERT INTO INFONA VALUES ('N2', '2', 6.25, NULL, NULL, NULL)",
      "INSERT INTO INFONA VALUES ('N3', '', 0, 'Ш-3', NULL, NULL)",
      "INSERT INTO INFONA VALUES ('N4', ' 1', 1, 'Ш-4', NULL, NULL)",
      "INSERT INTO INFONA VALUES ('N5', '1.0', 2, 'Ш-5', NULL, NULL)",
      "INSERT INTO INFONA VALUES ('N6', NULL, NULL, 'Ш-6', NULL, NULL)",
      // In GIndex order: blanks and control characters at both ends of the
      // first name, nulls in the second, and an entry without a norm at 25.
      "INSERT INTO INFONAG VALUES (60, 'Шесть', 3, 'N6')",
      "INSERT INTO INFONAG VALUES (10, char(9) || '  Здания  кирпичные ' || char(13) || char(10) || char(1), 1, 'N1')",
      "INSERT INTO INFONAG VALUES (25, 'Без нормы', 2, 'N9')",
      "INSERT INTO INFONAG VALUES (20, NULL, NULL, 'N2')",
      "INSERT INTO INFONAG VALUES (30, 'Три', 2, 'N3')",
      "INSERT INTO INFONAG VALUES (40, 'Четыре', 2, 'N4')",
      "INSERT INTO INFONAG VALUES (50, 'Пять', 2, 'N5')",
  });

  EXPECT_TRUE(commander_.TransferNorms(host_));

  // WType "1" gives d; "2", "", " 1", "1.0" and null give t.
  EXPECT_EQ(db_.Rows(kNormsQuery), (QStringList{
                                       "c|K1|1|1|Классификация|<null>|<null>|<null>|5|10|<null>",
                                       "i|N1|1|1|Здания  кирпичные|Ш-1|d|12.5|<null>|<null>|<null>",
                                       "i|N2|2|0|||t|6.25|<null>|<null>|<null>",
                                       "i|N3|3|2|Три|Ш-3|t|0|<null>|<null>|<null>",
                                       "i|N4|4|2|Четыре|Ш-4|t|1|<null>|<null>|<null>",
                                       "i|N5|5|2|Пять|Ш-5|t|2|<null>|<null>|<null>",
                                       "i|N6|6|3|Шесть|Ш-6|t|0|<null>|<null>|<null>",
                                   }));
  EXPECT_EQ(host_.LogLines(), (QStringList{SourceLine(6), "сортировка - GIndex", ResultLine(7)}));
  EXPECT_EQ(commander_.Error, teNoError);
  EXPECT_EQ(host_.Lamp(TransferStep::Norms), StepLamp::Succeeded);
  EXPECT_EQ(host_.passes, (std::vector<RecordingHost::Pass>{{6, 6}}));
  ExpectClosedAndReset(host_);
}

// Every row walked takes a position, also one whose entry failed.
TEST_F(TransferTest, AFailedNormKeepsItsPositionFree) {
  db_.ExecAll(Recreated({"BF_Norm", "Norm_Code VARCHAR", "Norm_Code INTEGER"}));
  db_.ExecAll({
      "INSERT INTO INFONA (NACode, WType, WValue, WCipher) VALUES ('N1', '1', 1, '11')",
      "INSERT INTO INFONA (NACode, WType, WValue, WCipher) VALUES ('N2', '1', 2, 'Ш-12')",
      "INSERT INTO INFONA (NACode, WType, WValue, WCipher) VALUES ('N3', '1', 3, '13')",
      "INSERT INTO INFONA (NACode, WType, WValue, WCipher) VALUES ('N4', '1', 4, '14')",
      "INSERT INTO INFONAG VALUES (1, 'один', 1, 'N1')",
      "INSERT INTO INFONAG VALUES (2, 'два', 1, 'N2')",
      "INSERT INTO INFONAG VALUES (3, 'три', 1, 'N3')",
      "INSERT INTO INFONAG VALUES (4, 'четыре', 1, 'N4')",
  });
  host_.options.stopOnError = false;

  EXPECT_FALSE(commander_.TransferNorms(host_));

  EXPECT_EQ(db_.Rows("SELECT ID, norm_Index, Norm_Code FROM BF_Norm ORDER BY norm_Index"),
            (QStringList{"N1|1|11", "N3|3|13", "N4|4|14"}));
  EXPECT_EQ(host_.LogLines(), (QStringList{SourceLine(4), "сортировка - GIndex", "запись 2 - ошибка переноса",
                                           ResultLine(3)}));
  EXPECT_EQ(commander_.Error, teRecord);
  // The failed row is walked and counted like the others.
  EXPECT_EQ(host_.LastPass(), (RecordingHost::Pass{4, 4}));
}

// ============================================================== classification

const char* const kTreeQuery = "SELECT * FROM BF_Norm ORDER BY book_ID, ID";

// The rows (A,g1,s1,c1), (A,g1,s1,c2), (A,g1,s2,c3), (B,g2,s3,c4) and a code
// of a subgroup that does not exist, inserted out of their order.
const QStringList kClassification = {
    "INSERT INTO Classgroups VALUES ('CG2', '02', 'Сооружения', 3, NULL)",
    "INSERT INTO Classgroups VALUES ('CG1', '01', 'Здания', 5, 10)",
    "INSERT INTO Groups VALUES ('G2', 'CG2', 'g2')",
    "INSERT INTO Groups VALUES ('G1', 'CG1', 'g1')",
    "INSERT INTO Classsubgroups VALUES ('S3', 'G2', 's3', NULL)",
    "INSERT INTO Classsubgroups VALUES ('S2', 'G1', 's2', 'восемь')",
    "INSERT INTO Classsubgroups VALUES ('S1', 'G1', 's1', '7')",
    "INSERT INTO Codes VALUES ('C4', 'S3', '300')",
    "INSERT INTO Codes VALUES ('C3', 'S2', '200')",
    "INSERT INTO Codes VALUES ('C2', 'S1', '101')",
    "INSERT INTO Codes VALUES ('C1', 'S1', '100')",
    "INSERT INTO Codes VALUES ('C9', 'S9', '900')",
};

TEST_F(TransferTest, ClassificationIsWrittenAsAPreOrderedTree) {
  db_.ExecAll(kClassification);
  db_.Exec("INSERT INTO BF_Norm (book_ID, ID, norm_Index, Name) VALUES ('i', 'N1', 1, 'норма')");

  EXPECT_TRUE(commander_.TransferClassification(host_));

  // A 1, g1 2, s1 3, c1 and c2 take 4 and 5, s2 6, c3 7; B 8, g2 9, s3 10,
  // c4 11. Groups and subgroups get the generator's codes in that order.
  EXPECT_EQ(db_.Rows(kTreeQuery),
            (QStringList{
                "c|16MBAF80OD|2|2|g1|<null>|<null>|<null>|<null>|<null>|<null>",
                "c|16MBAF80OE|3|3|s1|<null>|<null>|<null>|<null>|<null>|7",
                "c|16MBAF80OF|6|3|s2|<null>|<null>|<null>|<null>|<null>|восемь",
                "c|16MBAF80OG|9|2|g2|<null>|<null>|<null>|<null>|<null>|<null>",
                "c|16MBAF80OH|10|3|s3|<null>|<null>|<null>|<null>|<null>|",
                "c|C1|-1|-1|16MBAF80OE|100|c|<null>|<null>|<null>|<null>",
                "c|C2|-1|-1|16MBAF80OE|101|c|<null>|<null>|<null>|<null>",
                "c|C3|-1|-1|16MBAF80OF|200|c|<null>|<null>|<null>|<null>",
                "c|C4|-1|-1|16MBAF80OH|300|c|<null>|<null>|<null>|<null>",
                "c|CG1|1|1|Здания|01|<null>|<null>|5|10|<null>",
                "c|CG2|8|1|Сооружения|02|<null>|<null>|3|0|<null>",
                "i|N1|1|<null>|норма|<null>|<null>|<null>|<null>|<null>|<null>",
            }));
  EXPECT_EQ(host_.LogLines(),
            (QStringList{SourceLine(4), "сортировка - GNumber;GName;SName;Code", ResultLine(12)}));
  EXPECT_EQ(commander_.Error, teNoError);
  EXPECT_EQ(host_.Lamp(TransferStep::Classification), StepLamp::Succeeded);
  // One pass over the four codes that have a subgroup.
  EXPECT_EQ(host_.passes, (std::vector<RecordingHost::Pass>{{4, 4}}));
  ExpectClosedAndReset(host_);
}

// Replacing the rows held, each step alone deletes the rows of its own book
// only, in its save (the held N1 and C1 have keys the steps write anew):
// the other books' rows stay as they were, and the step's book holds just
// its new rows.
TEST_F(TransferTest, ReplacingTheRowsHeldDeletesOnlyTheStepsOwnBook) {
  struct Case {
    const char* name;
    bool (CkormilCommander::*transfer)(TransferHost& host);
    QString book;
    uint64_t written;
  };
  db_.ExecAll(kClassification);
  db_.ExecAll({"INSERT INTO INFONA (NACode, WType, WValue, WCipher) VALUES ('N1', '1', 1, '11')",
               "INSERT INTO INFONAG VALUES (1, 'Станки', 1, 'N1')"});
  for (const Case& c : {Case{"norms", &CkormilCommander::TransferNorms, "i", 1},
                        Case{"classification", &CkormilCommander::TransferClassification, "c", 11}}) {
    SCOPED_TRACE(c.name);
    db_.ExecAll({"DELETE FROM BF_Norm", "INSERT INTO BF_Norm (book_ID, ID, Name) VALUES ('i', 'N1', 'прежняя')",
                 "INSERT INTO BF_Norm (book_ID, ID, Name) VALUES ('c', 'C1', 'прежняя')",
                 "INSERT INTO BF_Norm (book_ID, ID, Name) VALUES ('x', 'X1', 'чужая книга')"});
    const QString others = "SELECT * FROM BF_Norm WHERE book_ID <> '" + c.book + "' ORDER BY book_ID, ID";
    const QStringList before = db_.Rows(others);
    CkormilCommander commander(db_.Database(), clock_);
    commander.SetReplacesHeldRows(true);

    EXPECT_TRUE((commander.*c.transfer)(host_));

    EXPECT_EQ(db_.Rows(others), before);
    EXPECT_EQ(db_.Rows("SELECT count(*), count(CASE WHEN Name = 'прежняя' THEN 1 END) FROM BF_Norm WHERE book_ID = '" +
                       c.book + "'"),
              QStringList{QString::number(c.written) + "|0"});
    const StepReport& step = commander.StepReports().back();
    EXPECT_TRUE(step.replacedAll);
    EXPECT_EQ(step.deleted, 1u);
    EXPECT_EQ(step.added, c.written);
  }
}

// A failed entry at one level of the tree, on the rows of kClassification.
struct LevelFailure {
  const char* name;
  Alteration target;        // the target made anew, unless its table is empty
  QStringList setup;        // after the source rows are in
  bool clockBefore2001;     // no code can be made: every group entry fails
  QStringList goingOnLog;   // the lines between the sort line and the result line
  QStringList goingOnRows;  // ID|norm_Index|norm_Level|Name of BF_Norm
  QStringList stoppedLog;   // the same with stop on error: up to the first failure
  int appendedBeforeStop;
};

const std::vector<LevelFailure> kLevelFailures = {
    // The class group of A reads a period that is no number: each of its rows
    // tries again and fails; B then takes the position A did not.
    {"ClassGroup",
     {},
     {"UPDATE Classgroups SET GMinPeriod = 'пять' WHERE CGCode = 'CG1'"},
     false,
     {"добавить 1 уровень :", "запись 1 - ошибка переноса", "добавить 1 уровень :", "запись 2 - ошибка переноса",
      "добавить 1 уровень :", "запись 3 - ошибка переноса"},
     {"16MBAF80OD|2|2|g2", "16MBAF80OE|3|3|s3", "C4|-1|-1|16MBAF80OE", "CG2|1|1|Сооружения"},
     {"добавить 1 уровень :", "запись 1 - ошибка переноса"},
     0},
    // No group entry can get a key: neither subgroups nor codes are written,
    // and the counter moves only for the class groups.
    {"Group",
     {},
     {},
     true,
     {"добавить 2 уровень :", "запись 1 - ошибка переноса", "добавить 2 уровень :", "запись 2 - ошибка переноса",
      "добавить 2 уровень :", "запись 3 - ошибка переноса", "добавить 2 уровень :", "запись 4 - ошибка переноса"},
     {"CG1|1|1|Здания", "CG2|2|1|Сооружения"},
     {"добавить 2 уровень :", "запись 1 - ошибка переноса"},
     1},
    // The comment of s2 is refused: its code is not written, and the failed
    // attempt has used up a code of the generator.
    {"Subgroup",
     {"BF_Norm", "Comment VARCHAR", "Comment INTEGER"},
     {},
     false,
     {"добавить 3 уровень :", "запись 3 - ошибка переноса"},
     {"16MBAF80OD|2|2|g1", "16MBAF80OE|3|3|s1", "16MBAF80OG|7|2|g2", "16MBAF80OH|8|3|s3", "C1|-1|-1|16MBAF80OE",
      "C2|-1|-1|16MBAF80OE", "C4|-1|-1|16MBAF80OH", "CG1|1|1|Здания", "CG2|6|1|Сооружения"},
     {"добавить 3 уровень :", "запись 3 - ошибка переноса"},
     5},
    // The code of c2 is refused; it still takes its position.
    {"Code",
     {"BF_Norm", "Norm_Code VARCHAR", "Norm_Code INTEGER"},
     {"UPDATE Codes SET Code = 'X-101' WHERE ID = 'C2'"},
     false,
     {"перенос (4 уровень) :", "запись 2 - ошибка переноса"},
     {"16MBAF80OD|2|2|g1", "16MBAF80OE|3|3|s1", "16MBAF80OF|6|3|s2", "16MBAF80OG|9|2|g2", "16MBAF80OH|10|3|s3",
      "C1|-1|-1|16MBAF80OE", "C3|-1|-1|16MBAF80OF", "C4|-1|-1|16MBAF80OH", "CG1|1|1|Здания", "CG2|8|1|Сооружения"},
     {"перенос (4 уровень) :", "запись 2 - ошибка переноса"},
     4},
};

void PrintTo(const LevelFailure& failure, std::ostream* out) { *out << failure.name; }

class LevelFailureTest : public TransferTest, public ::testing::WithParamInterface<std::tuple<LevelFailure, bool>> {};

TEST_P(LevelFailureTest, SkipsTheRestOfTheRowOrStops) {
  const auto& [failure, stop] = GetParam();
  db_.ExecAll(kClassification);
  if (!failure.target.table.isEmpty()) db_.ExecAll(Recreated(failure.target));
  db_.ExecAll(failure.setup);
  if (failure.clockBefore2001) clock_.date = QorDateTime::EncodeDate(2000, 12, 31);
  host_.options.stopOnError = stop;

  EXPECT_FALSE(commander_.TransferClassification(host_));

  const QStringList& lines = stop ? failure.stoppedLog : failure.goingOnLog;
  const int count = stop ? failure.appendedBeforeStop : static_cast<int>(failure.goingOnRows.size());
  const QStringList expected =
      QStringList{SourceLine(4), "сортировка - GNumber;GName;SName;Code"} + lines + QStringList{ResultLine(count)};
  EXPECT_EQ(host_.LogLines(), expected);
  EXPECT_EQ(db_.Rows("SELECT ID, norm_Index, norm_Level, Name FROM BF_Norm ORDER BY ID"),
            stop ? QStringList() : failure.goingOnRows);
  EXPECT_EQ(commander_.Error, teRecord);
  EXPECT_EQ(host_.Lamp(TransferStep::Classification), StepLamp::Failed);
  ExpectClosedAndReset(host_);
}

std::string LevelCaseName(const ::testing::TestParamInfo<LevelFailureTest::ParamType>& param) {
  return std::string(std::get<0>(param.param).name) + (std::get<1>(param.param) ? "_Stop" : "_GoOn");
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kLevelFailures), ::testing::Bool()),
                         LevelCaseName);

// ============================================================== failure paths of every transfer

// One transfer with a source of three rows and the means to make each kind
// of failure happen for real.
struct Scenario {
  const char* name;
  bool (CkormilCommander::*transfer)(TransferHost& host);
  TransferStep step;  // whose lamp shows the outcome
  QString sourceTable;  // dropped: the source cannot be opened
  QString targetTable;  // dropped: the target cannot be opened
  QString targetQuery;
  QString sortLine;
  QStringList source;
  // One row's value is refused while it is written: the lines it gives, the
  // entries appended before it and the target after the others were saved.
  Alteration refusedAtWrite;
  QStringList refusedLines;
  int appendedBeforeRefused;
  QStringList otherRows;
  // One row's value is refused by the database when the target is saved.
  Alteration refusedAtSave;
  // A row already in the target has the key of one that the transfer writes.
  QString clash;
};

const std::vector<Scenario> kScenarios = {
    {"Objects",
     &CkormilCommander::TransferObjects,
     TransferStep::Objects,
     "BASFUND",
     "BF_O",
     kObjectsQuery,
     "сортировка - UC",
     {"INSERT INTO BASFUND VALUES ('U3', 'Склад', 1, 'F-3', '1993 г.', NULL, NULL, NULL, NULL, NULL)",
      "INSERT INTO BASFUND VALUES ('U1', 'Станок', 1, 'F-1', '1991', 'Н-1', '2001-01-15 00:00:00', NULL, NULL, NULL)",
      "INSERT INTO BASFUND VALUES ('U2', 'Пресс', 2, 'F-2', '1992', 'Н-2', '2002-02-20 00:00:00', NULL, NULL, NULL)"},
     {"BF_O", "MadeY VARCHAR", "MadeY INTEGER"},
     {"запись 3 - ошибка переноса"},
     2,
     {"U1|Станок|1|F-1|1991|Н-1|2001-01-15 00:00:00||<null>", "U2|Пресс|2|F-2|1992|Н-2|2002-02-20 00:00:00||<null>"},
     {"BF_O", "DD_Inp TIMESTAMP", "DD_Inp TIMESTAMP NOT NULL"},
     "INSERT INTO BF_O (ID, Obj_Name) VALUES ('U2', 'уже перенесен')"},
    {"Norms",
     &CkormilCommander::TransferNorms,
     TransferStep::Norms,
     "INFONA",
     "BF_Norm",
     kNormsQuery,
     "сортировка - GIndex",
     {"INSERT INTO INFONA VALUES ('N1', '1', 10, '11', NULL, NULL)",
      "INSERT INTO INFONA VALUES ('N2', '2', 20, 'Ш-12', NULL, NULL)",
      "INSERT INTO INFONA VALUES ('N3', '1', 150, '13', NULL, NULL)", "INSERT INTO INFONAG VALUES (3, 'Третья', 1, 'N3')",
      "INSERT INTO INFONAG VALUES (1, 'Первая', 1, 'N1')", "INSERT INTO INFONAG VALUES (2, 'Вторая', 2, 'N2')"},
     {"BF_Norm", "Norm_Code VARCHAR", "Norm_Code INTEGER"},
     {"запись 2 - ошибка переноса"},
     1,
     {"i|N1|1|1|Первая|11|d|10|<null>|<null>|<null>", "i|N3|3|1|Третья|13|d|150|<null>|<null>|<null>"},
     {"BF_Norm", "Norm DOUBLE PRECISION", "Norm DOUBLE PRECISION CHECK (Norm < 100)"},
     "INSERT INTO BF_Norm (book_ID, ID) VALUES ('i', 'N2')"},
    {"Classification",
     &CkormilCommander::TransferClassification,
     TransferStep::Classification,
     "Codes",
     "BF_Norm",
     kTreeQuery,
     "сортировка - GNumber;GName;SName;Code",
     {"INSERT INTO Classgroups VALUES ('CG1', '01', 'Здания', 5, 10)", "INSERT INTO Groups VALUES ('G1', 'CG1', 'g1')",
      "INSERT INTO Classsubgroups VALUES ('S2', 'G1', 's2', 'восемь')",
      "INSERT INTO Classsubgroups VALUES ('S1', 'G1', 's1', '7')", "INSERT INTO Codes VALUES ('C3', 'S2', '200')",
      "INSERT INTO Codes VALUES ('C1', 'S1', '100')", "INSERT INTO Codes VALUES ('C2', 'S1', '101')"},
     {"BF_Norm", "Comment VARCHAR", "Comment INTEGER"},
     {"добавить 3 уровень :", "запись 3 - ошибка переноса"},
     5,
     {"c|16MBAF80OD|2|2|g1|<null>|<null>|<null>|<null>|<null>|<null>",
      "c|16MBAF80OE|3|3|s1|<null>|<null>|<null>|<null>|<null>|7",
      "c|C1|-1|-1|16MBAF80OE|100|c|<null>|<null>|<null>|<null>",
      "c|C2|-1|-1|16MBAF80OE|101|c|<null>|<null>|<null>|<null>", "c|CG1|1|1|Здания|01|<null>|<null>|5|10|<null>"},
     {"BF_Norm", "norm_Index INTEGER", "norm_Index INTEGER CHECK (norm_Index < 6)"},
     "INSERT INTO BF_Norm (book_ID, ID) VALUES ('c', 'C2')"},
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

enum class Failure { SourceOpen, TargetOpen, RefusedAtWrite, RefusedAtSave, KeyClash };

const char* FailureName(Failure failure) {
  switch (failure) {
    case Failure::SourceOpen: return "SourceOpen";
    case Failure::TargetOpen: return "TargetOpen";
    case Failure::RefusedAtWrite: return "RefusedAtWrite";
    case Failure::RefusedAtSave: return "RefusedAtSave";
    case Failure::KeyClash: return "KeyClash";
  }
  return "";
}

class FailurePathTest : public TransferTest,
                        public ::testing::WithParamInterface<std::tuple<Scenario, Failure, bool>> {
 protected:
  void MakeFailure(const Scenario& scenario, Failure failure) {
    switch (failure) {
      case Failure::SourceOpen: return db_.Exec("DROP TABLE " + scenario.sourceTable);
      case Failure::TargetOpen: return db_.Exec("DROP TABLE " + scenario.targetTable);
      case Failure::RefusedAtWrite: return db_.ExecAll(Recreated(scenario.refusedAtWrite));
      case Failure::RefusedAtSave: return db_.ExecAll(Recreated(scenario.refusedAtSave));
      case Failure::KeyClash: return db_.Exec(scenario.clash);
    }
  }
};

TEST_P(FailurePathTest, ReportsCountsAndKeepsTheTargetWhole) {
  const auto& [scenario, failure, stop] = GetParam();
  db_.ExecAll(scenario.source);
  MakeFailure(scenario, failure);
  const QStringList before =
      failure == Failure::TargetOpen ? QStringList() : db_.Rows(scenario.targetQuery);
  host_.options.stopOnError = stop;

  EXPECT_FALSE((commander_.*scenario.transfer)(host_));

  EXPECT_EQ(host_.Lamp(scenario.step), StepLamp::Failed);
  EXPECT_FALSE(host_.SRC.Active());
  EXPECT_FALSE(host_.DST.Active());
  const QStringList opened{SourceLine(3), scenario.sortLine};
  switch (failure) {
    case Failure::SourceOpen:
      EXPECT_EQ(commander_.Error, teSourceOpen);
      EXPECT_EQ(host_.LogLines(), QStringList());
      EXPECT_EQ(boxes_.Texts(), QStringList{kActivateError});
      EXPECT_EQ(db_.Rows(scenario.targetQuery), before);
      // Nothing was opened, so nothing is reset.
      EXPECT_EQ(host_.DST.UpdateTableName(), scenario.targetTable);
      EXPECT_EQ(host_.DST.KeyFieldName(), QString("ID"));
      return;
    case Failure::TargetOpen:
      EXPECT_EQ(commander_.Error, teTargetOpen);
      EXPECT_EQ(host_.LogLines(), QStringList());
      EXPECT_EQ(boxes_.Texts(), QStringList{kActivateError});
      ExpectClosedAndReset(host_);
      return;
    case Failure::RefusedAtWrite: {
      EXPECT_EQ(commander_.Error, teRecord);
      const int count = stop ? scenario.appendedBeforeRefused : static_cast<int>(scenario.otherRows.size());
      EXPECT_EQ(host_.LogLines(), opened + scenario.refusedLines + QStringList{ResultLine(count)});
      EXPECT_EQ(db_.Rows(scenario.targetQuery), stop ? QStringList() : scenario.otherRows);
      break;
    }
    case Failure::RefusedAtSave:
      EXPECT_EQ(commander_.Error, teApply);
      EXPECT_EQ(host_.LogLines(), opened + QStringList{ResultLine(0)});
      EXPECT_EQ(db_.Rows(scenario.targetQuery), QStringList());
      break;
    case Failure::KeyClash:
      EXPECT_EQ(commander_.Error, teApply);
      EXPECT_EQ(host_.LogLines(), opened + QStringList{ResultLine(1)});
      EXPECT_EQ(db_.Rows(scenario.targetQuery), before);
      break;
  }
  EXPECT_TRUE(boxes_.Boxes().empty());
  ExpectClosedAndReset(host_);
}

std::string FailureCaseName(const ::testing::TestParamInfo<FailurePathTest::ParamType>& param) {
  const auto& [scenario, failure, stop] = param.param;
  return std::string(scenario.name) + "_" + FailureName(failure) + (stop ? "_Stop" : "_GoOn");
}

INSTANTIATE_TEST_SUITE_P(Transfers, FailurePathTest,
                         ::testing::Combine(::testing::ValuesIn(kScenarios),
                                            ::testing::Values(Failure::SourceOpen, Failure::TargetOpen,
                                                              Failure::RefusedAtWrite, Failure::RefusedAtSave,
                                                              Failure::KeyClash),
                                            ::testing::Bool()),
                         FailureCaseName);

// An empty source writes nothing, saves and lights the lamp green.
TEST_F(TransferTest, AnEmptySourceSucceedsWithNothingWritten) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    RecordingHost host;
    CkormilCommander commander(db_.Database(), clock_);

    EXPECT_TRUE((commander.*scenario.transfer)(host));

    EXPECT_EQ(host.LogLines(), (QStringList{SourceLine(0), scenario.sortLine, ResultLine(0)}));
    EXPECT_EQ(db_.Rows(scenario.targetQuery), QStringList());
    EXPECT_EQ(host.Lamp(scenario.step), StepLamp::Succeeded);
  }
}

}  // namespace
