// The reference run: its three steps in order, their protocol frames, the
// lamps, and what the stop-on-error option does after a failed step.
#include "schema/SchemaSql.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/RecordingHost.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"
#include "transfer/Kormilc2.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Two objects, two norms and one classification row (A, g1, s1, c1).
const QStringList kSource = {
    "INSERT INTO BASFUND VALUES ('U2', 'Пресс', 2, 'F-2', '1992', 'Н-2', '2002-02-20 00:00:00', NULL, NULL, NULL)",
    "INSERT INTO BASFUND VALUES ('U1', 'Станок', 1, 'F-1', '1991', 'Н-1', '2001-01-15 00:00:00', NULL, NULL, NULL)",
    "INSERT INTO INFONA VALUES ('N1', '1', 10, '11', NULL, NULL)",
    "INSERT INTO INFONA VALUES ('N2', '2', 20, '12', NULL, NULL)",
    "INSERT INTO INFONAG VALUES (2, 'Вторая', 2, 'N2')",
    "INSERT INTO INFONAG VALUES (1, 'Первая', 1, 'N1')",
    "INSERT INTO Classgroups VALUES ('CG1', '01', 'Здания', 5, 10)",
    "INSERT INTO Groups VALUES ('G1', 'CG1', 'g1')",
    "INSERT INTO Classsubgroups VALUES ('S1', 'G1', 's1', '7')",
    "INSERT INTO Codes VALUES ('C1', 'S1', '100')",
};

// BF_O after a full run, in the order of the test's ORDER BY ID, although kSource inserts U2
// first. Fields are joined by a bar; a NULL is shown as <null>, so the nothing between the two
// bars near the end of a row stands for an empty string, which is a different result.
const QStringList kObjects = {"U1|Станок|1|F-1|1991|Н-1|2001-01-15 00:00:00||<null>",
                              "U2|Пресс|2|F-2|1992|Н-2|2002-02-20 00:00:00||<null>"};

// Sorted by book_ID and then ID, so the four "c" rows of the classification precede the two "i"
// rows of the norms. The one source row (A, g1, s1, c1) becomes a chain of four entries: the code
// row C1, for example, carries 16MBAF80OE, the ID of the s1 row.
const QStringList kNormEntries = {
    "c|16MBAF80OD|2|2|g1|<null>|<null>|<null>|<null>|<null>|<null>",
    "c|16MBAF80OE|3|3|s1|<null>|<null>|<null>|<null>|<null>|7",
    "c|C1|-1|-1|16MBAF80OE|100|c|<null>|<null>|<null>|<null>",
    "c|CG1|1|1|Здания|01|<null>|<null>|5|10|<null>",
    "i|N1|1|1|Первая|11|d|10|<null>|<null>|<null>",
    "i|N2|2|2|Вторая|12|t|20|<null>|<null>|<null>",
};

// BF_O made anew with MadeY for whole numbers, which "1992 г." is not: the
// object U2 fails while it is written.
QStringList ObjectU2Refused() {
  // Taking the statement from the schema itself keeps the rest of BF_O as the release has it; one
  // column type is swapped.
  for (const QString& statement : SchemaStatements(SchemaLayout::CurrentRelease)) {
    if (!statement.startsWith("CREATE TABLE BF_O (")) continue;
    // Guards the replace below, which would silently change nothing if the column were declared
    // otherwise, and U2 would then be written without an error.
    EXPECT_TRUE(statement.contains("MadeY VARCHAR"));
    // The order matters: the old table goes before the new one is created. The UPDATE needs the U2
    // row of kSource to exist already.
    return {"DROP TABLE BF_O", QString(statement).replace("MadeY VARCHAR", "MadeY INTEGER"),
            "UPDATE BASFUND SET MadeY = '1992 г.' WHERE UC = 'U2'"};
  }
  // The empty list leaves the database as it was, but the test is already marked as failed here.
  ADD_FAILURE() << "no BF_O in the current release";
  return {};
}

QString ErrorLine(const char* message) { return QString("в процессе переноса возникла ошибка : ") + message; }

// These three are the texts ErrorTextTest expects for the values 1, 3 and 4.
const char* const kSourceOpen = "Не удалось открыть источник данных";
const char* const kRecord = "Ошибка переноса данных";
const char* const kApply = "Не удалось сохранить данные переноса";

// The lines of the second and third step when they run to their end.
const QStringList kNormLines = {"Источник :2 записей", "сортировка - GIndex", "Результат :2 записей"};
// One source row, yet six in the result: this matches BF_Norm as a whole, the two rows of the
// norms step plus the four made here.
const QStringList kClassLines = {"Источник :1 записей", "сортировка - GNumber;GName;SName;Code",
                                 "Результат :6 записей"};

struct RunCase {
  const char* name;
  bool objectU2Refused;
  QStringList setup;
  bool stop;
  // What TransferReference returns. It tells whether the run went to its end, not whether it
  // succeeded: with stop off it is true even though error is set.
  bool result;
  // The error left after the run. A later one replaces an earlier one: when the record and then
  // the save fail, teApply remains, not teRecord.
  TransferError error;
  RecordingHost::RunLamps lamps;  // objects, norms, classification; none for a step that did not end
  QStringList log;
  QStringList objects;  // BF_O afterwards
  bool normsWritten;    // BF_Norm holds kNormEntries, else nothing
  int boxes;
};

// GoogleTest finds this by argument lookup and prints the name where it would otherwise dump the
// bytes of the structure.
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

// An error outlives its step: in SourceMissingGoesOn the norms are read and written in full (2 in,
// 2 out), yet their lamp is Failed and the open error is logged again after their lines. In
// RecordFailsStops the good record U1 is counted in the result, but BF_O stays empty, as the step
// ends before saving.
const std::vector<RunCase> kRunCases = {
    {"AllSucceed",
     false,
     {},
     true,
     true,
     teNoError,
     {StepLamp::Succeeded, StepLamp::Succeeded, StepLamp::Succeeded},
     QStringList{"** Объекты - ok", "Источник :2 записей", "сортировка - UC", "Результат :2 записей",
                 "** Нормы амортизации - ok"} +
         kNormLines + QStringList{"** Классификация - ok"} + kClassLines,
     kObjects,
     true,
     0},
    {"SourceMissingStops",
     false,
     {"DROP TABLE BASFUND"},
     true,
     false,
     teSourceOpen,
     {StepLamp::Failed, std::nullopt, std::nullopt},
     {"** Объекты", ErrorLine(kSourceOpen), "Процесс остановлен!"},
     {},
     false,
     1},
    {"SourceMissingGoesOn",
     false,
     {"DROP TABLE BASFUND"},
     false,
     true,
     teSourceOpen,
     {StepLamp::Failed, StepLamp::Failed, StepLamp::Failed},
     QStringList{"** Объекты", ErrorLine(kSourceOpen), "** Нормы амортизации"} + kNormLines +
         QStringList{ErrorLine(kSourceOpen), "** Классификация"} + kClassLines + QStringList{ErrorLine(kSourceOpen)},
     {},
     true,
     1},
    {"RecordFailsStops",
     true,
     {},
     true,
     false,
     teRecord,
     {StepLamp::Failed, std::nullopt, std::nullopt},
     {"** Объекты", "Источник :2 записей", "сортировка - UC", "запись 2 - ошибка переноса", "Результат :1 записей",
      ErrorLine(kRecord), "Процесс остановлен!"},
     {},
     false,
     0},
    // U1 clashes with a row already in BF_O, so the save fails after U2 did.
    {"RecordThenSaveFailGoesOn",
     true,
     {"INSERT INTO BF_O (ID, Obj_Name) VALUES ('U1', 'уже перенесен')"},
     false,
     true,
     teApply,
     {StepLamp::Failed, StepLamp::Failed, StepLamp::Failed},
     QStringList{"** Объекты", "Источник :2 записей", "сортировка - UC", "запись 2 - ошибка переноса",
                 "Результат :1 записей", ErrorLine(kApply), "** Нормы амортизации"} +
         kNormLines + QStringList{ErrorLine(kApply), "** Классификация"} + kClassLines + QStringList{ErrorLine(kApply)},
     {"U1|уже перенесен|<null>|<null>|<null>|<null>|<null>|<null>|<null>"},
     true,
     0},
};

class ReferenceRunTest : public ::testing::TestWithParam<std::tuple<RunCase, bool>> {
 protected:
  // Declared first because commander_ is built from db_ and clock_, and members are constructed in
  // this order and destroyed in reverse.
  TestDatabase db_{TestEngineKind::Sqlite};
  MessageBoxRecorder boxes_;
  StillClock clock_;
  RecordingHost host_;
  CkormilCommander commander_{db_.Database(), clock_};
};

// The protocol is written exactly when asked for; nothing else depends on it.
TEST_P(ReferenceRunTest, RunsTheStepsInOrderAndStopsOnlyWhenAsked) {
  const auto& [c, logging] = GetParam();
  REQUIRE_TEST_DATABASE(db_);
  db_.CreateLayouts();
  db_.ExecAll(kSource);
  // After kSource, whose U2 row it updates, and before c.setup, whose row in BF_O the DROP TABLE
  // would otherwise take away.
  if (c.objectU2Refused) db_.ExecAll(ObjectU2Refused());
  db_.ExecAll(c.setup);
  host_.options.protocol = logging;
  host_.options.stopOnError = c.stop;

  EXPECT_EQ(commander_.TransferReference(host_), c.result);

  EXPECT_EQ(commander_.Error, c.error);
  EXPECT_EQ(host_.Lamps(TransferRun::Reference), c.lamps);
  // With the protocol off no lines may appear, while the other expectations stay the same for both
  // values of logging.
  EXPECT_EQ(host_.LogLines(), logging ? c.log : QStringList());
  EXPECT_EQ(db_.Rows("SELECT * FROM BF_O ORDER BY ID"), c.objects);
  EXPECT_EQ(db_.Rows("SELECT * FROM BF_Norm ORDER BY book_ID, ID"), c.normsWritten ? kNormEntries : QStringList());
  EXPECT_EQ(boxes_.Boxes().size(), static_cast<size_t>(c.boxes));
  // Both sides must be closed however the run ended, including after a stop at the first step.
  EXPECT_FALSE(host_.SRC.Active());
  EXPECT_FALSE(host_.DST.Active());
}

std::string RunCaseName(const ::testing::TestParamInfo<ReferenceRunTest::ParamType>& param) {
  return std::string(std::get<0>(param.param).name) + (std::get<1>(param.param) ? "_Logged" : "_Silent");
}

// Five cases times two protocol settings give ten tests, named for example AllSucceed_Logged and
// AllSucceed_Silent.
INSTANTIATE_TEST_SUITE_P(Cases, ReferenceRunTest,
                         ::testing::Combine(::testing::ValuesIn(kRunCases), ::testing::Bool()), RunCaseName);

TEST(ErrorTextTest, NamesEveryOutcomeAndNothingElse) {
  const StillClock clock;
  CkormilCommander commander(clock);
  EXPECT_EQ(commander.Error, teNoError);
  // 7 and -1 lie on either side of the known values 0 to 4 and must both fall to the general text.
  const std::vector<std::pair<int32_t, QString>> cases = {
      {0, "No error"},
      {1, "Не удалось открыть источник данных"},
      {2, "Не удалось открыть приемник данных"},
      {3, "Ошибка переноса данных"},
      {4, "Не удалось сохранить данные переноса"},
      {7, "Unknown error"},
      {-1, "Unknown error"},
  };
  for (const auto& [value, text] : cases) {
    commander.Error = static_cast<TransferError>(value);
    EXPECT_EQ(commander.ErrorText(), text) << value;
  }
}

}  // namespace
