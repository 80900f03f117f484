// The Execute command of the main window: the choice, the connection, the
// patch check, the run of the reference books with its status, tabs and
// protocol frame, the end of the command, on real SQLite demo databases (and
// once on PostgreSQL).
#include "app/Kormilm2.h"
#include "app/widgets/TStatusBar.h"
#include "data/qor/TqorDatabase.h"
#include "schema/DemoDatabase.h"
#include "schema/SchemaSql.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The protocol's dates in the month names of the system locale, Russian as
// the users have it; set before main, so before Qt first reads the locale.
const bool kRussianDates = [] {
  // LC_ALL takes precedence over LC_TIME, so it has to go first or the next line would have no
  // effect.
  qunsetenv("LC_ALL");
  qputenv("LC_TIME", "ru_RU.UTF-8");
  return true;
}();

// The form's clock stands still at this moment, so the start and end lines of the protocol can be
// compared as whole strings, both with 14:05:09.
const QDateTime kNow(QDate(2026, 12, 18), QTime(14, 5, 9));

const QString kNothingChosen = QStringLiteral("Нет задания на перенос данных!");
const QString kOpenError = QStringLiteral("TForm_Template1::DS_Open :\r\n DataSet activated error !");
const QString kReadError = QStringLiteral("TFormkormil::GetDB_Patch :\r\n read error !");
const QString kWrongPatch = QStringLiteral("Версия БД не соответствует требуемой !");
const QString kWaiting = QStringLiteral("Ожидание команды");
const QString kFailed = QStringLiteral("Ошибка выполнения команды");
const QString kEndedWithError = QStringLiteral("Перенос завершен с ошибкой: ");

// Test names from the cases' own names.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& row) {
  // GoogleTest builds the full test name from this, so case names must be unique within a suite
  // and hold nothing but ASCII letters, digits and underscores.
  return row.param.name;
}

// A box as "flags text", to compare lists of boxes at a glance.
QString Shown(int flags, const QString& text) { return QString::number(flags) + QLatin1Char(' ') + text; }

// A small demo database of the earlier release in a file of its own.
class DemoFile {
 public:
  // The path is made from dir_, which must therefore be declared before path_, whatever the order
  // written here.
  DemoFile() : path_(dir_.filePath(QStringLiteral("demo.db"))) {
    // The 30 is the number of objects the tests below expect in BF_O after a successful run;
    // change both together.
    DemoDatabase::Write(path_, DemoOptions{1, 30, 1, false});
  }

  const QString& Path() const { return path_; }

  // Runs statements on the file beside the program's own connection.
  void Exec(const std::string& sql) const {
    // A connection for this one call, closed before the result is judged, so that no handle or
    // lock is left to disturb the form's own connection.
    sqlite3* db = Open();
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    // SQLite allocates the message and leaves it null when there is no error. It is copied here
    // because the next line frees it.
    const std::string reason = message != nullptr ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(reason + " in " + sql);
  }

  // The first column of every row of a query, as text.
  QStringList Column(const std::string& sql) const {
    sqlite3* db = Open();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      // The error text belongs to the connection, so it has to be copied before the close.
      const std::string reason = sqlite3_errmsg(db);
      sqlite3_close(db);
      throw std::runtime_error(reason + " in " + sql);
    }
    QStringList values;
    // The text pointer is valid only until the next step, hence the copy into a QString. A NULL
    // column gives a null pointer and so a null QString, and the row still counts.
    while (sqlite3_step(statement) == SQLITE_ROW)
      values << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return values;
  }

  int Count(const std::string& table) const {
    // The table name is joined into the statement as it is, so it has to be a plain SQL name.
    return Column("SELECT count(*) FROM " + table).value(0).toInt();
  }

 private:
  sqlite3* Open() const {
    sqlite3* db = nullptr;
    // Without the create flag a missing file is an error here; with it SQLite would make an empty
    // database and the checks would read that.
    if (sqlite3_open_v2(path_.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      // SQLite may hand out a handle even when opening fails, and it has to be closed all the
      // same; closing null does nothing.
      sqlite3_close(db);
      throw std::runtime_error("cannot open the demo database");
    }
    return db;
  }

  // Deletes the directory and the demo file with it when the object goes, so every test starts
  // from a database of its own.
  QTemporaryDir dir_;
  QString path_;
};

// The order of the members matters. The file comes first so that it outlives the database; use_
// takes the address of database_; the form comes last, so it is built with the database and the
// box recorder in place and is destroyed before them.
class ExecuteTest : public ::testing::Test {
 protected:
  ExecuteTest() : use_(&database_) {
    database_.SetEngine(MakeEngine(demo_.Path()));
    form_.SetClock([] { return kNow; });
  }

  // Shown on the offscreen screen, so that closing it can be seen.
  void Show() {
    form_.show();
    // Lets Qt handle the events that showing the window has queued before the command is clicked.
    QCoreApplication::processEvents();
  }

  QStringList Boxes() const {
    QStringList shown;
    for (const MessageBoxRecorder::Box& box : boxes_.Boxes()) shown << Shown(box.flags, box.text);
    return shown;
  }

  std::vector<int> Lamps() const {
    // In the order the steps run, which is not the order of the widget numbers: objects, norms,
    // classification. 0 means the step has not run, 1 that it succeeded, 2 that it failed. {2, 0,
    // 0} is a command stopped at the objects.
    return {form_.StatusBar13->Tag(), form_.StatusBar11->Tag(), form_.StatusBar12->Tag()};
  }

  // The command status: its picture and its text.
  std::pair<int, QString> CommandStatus() const { return {form_.StatusBar1->Tag(), form_.StatusBar1->PanelText(1)}; }

  DemoFile demo_;
  TqorDatabase database_;
  UseDatabase use_;
  MessageBoxRecorder boxes_;
  WindowActingAtStart form_;
};

// --- Commands that end before they run ----------------------------------------

struct RefusalCase {
  const char* name;
  std::function<void(TFormkormil&, const DemoFile&)> prepare;
  QStringList boxes;
  // False where the command ends before it connects, as when nothing is chosen.
  bool connectedAfter;  // the patch check keeps the connection it made
};

// GoogleTest finds this by argument lookup and prints the case name on a failure instead of the
// raw bytes of the struct.
void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }

class RefusalTest : public ExecuteTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, LeavesTheButtonEnabledAndWritesNothing) {
  // The protocol is switched on so that the empty log checked below means something: without the
  // tick it would be empty even after a run.
  form_.CheckLog->setChecked(true);
  GetParam().prepare(form_, demo_);

  ClickExecute(form_);

  // The check's own boxes, then the database's reasons, where it gave any.
  QStringList expected = GetParam().boxes;
  // Reasons exist only where the database itself gave some, such as for a dropped Param table.
  // They then come in one more box after the case's own, so the cases do not list that box.
  const QStringList& reasons = form_.LastCommand().failureReasons;
  if (!reasons.isEmpty()) expected << Shown(16, "Перенос не начат.\n\nПричина:\n" + reasons.join('\n'));
  EXPECT_EQ(Boxes(), expected);
  for (const MessageBoxRecorder::Box& box : boxes_.Boxes()) EXPECT_EQ(box.caption, "Перенос данных ОФ");
  EXPECT_TRUE(form_.ButtonDO->isEnabled());
  EXPECT_FALSE(form_.LastCommand().ran);
  EXPECT_EQ(database_.Connected(), GetParam().connectedAfter);
  EXPECT_EQ(form_.PageControl1->currentWidget(), form_.TabSheetParam);
  EXPECT_EQ(CommandStatus(), std::make_pair(0, kWaiting));
  EXPECT_TRUE(form_.LogLines().isEmpty());
  // The patch check reads through Param and has to close it again on every refusal, also when
  // reading failed.
  EXPECT_FALSE(form_.Param.Active());
  // The demo database starts with no rows in BF_O, so any row here would come from a command that
  // should not have started.
  EXPECT_EQ(demo_.Count("BF_O"), 0);
}

const auto kChoose = [](bool reference, bool cardFile) {
  // The flags are captured by value because the returned function is called long after kChoose has
  // ended.
  return [=](TFormkormil& form, const DemoFile&) {
    form.CheckInfo->setChecked(reference);
    form.CheckObjs->setChecked(cardFile);
  };
};

// Makes a preparation step that alters the demo file from outside before the click. It holds its
// own copy of the statements, since the case is built long before the test runs.
const auto kRun = [](std::string sql) {
  return [=](TFormkormil&, const DemoFile& demo) { demo.Exec(sql); };
};

// The cases follow the order of the checks. Nothing chosen ends before the connection. A missing
// Param fails to open and then to read, giving two boxes; a Param without the fields AValue, or
// Owner and Item, opens and fails only at the read, giving one. The three wrong values show that
// the level is compared exactly, with letter case and trailing blanks. The last case passes the
// patch check and fails on a missing source table.
INSTANTIATE_TEST_SUITE_P(
    Execute, RefusalTest,
    ::testing::Values(
        RefusalCase{"NothingChosen", kChoose(false, false), {Shown(64, kNothingChosen)}, false},
        RefusalCase{"ParamMissing", kRun("DROP TABLE Param"), {Shown(16, kOpenError), Shown(16, kReadError)}, true},
        RefusalCase{"AValueMissing",
                    kRun("DROP TABLE Param; CREATE TABLE Param (Owner INTEGER, Item VARCHAR, Value VARCHAR);"
                         "INSERT INTO Param VALUES (0, 'PATCH', 'patch40')"),
                    {Shown(16, kReadError)}, true},
        RefusalCase{"KeyFieldsMissing",
                    kRun("DROP TABLE Param; CREATE TABLE Param (Name VARCHAR, AValue VARCHAR);"
                         "INSERT INTO Param VALUES ('PATCH', 'patch40')"),
                    {Shown(16, kReadError)}, true},
        RefusalCase{"LetterCaseDiffers", kRun("UPDATE Param SET AValue = 'PATCH40'"), {Shown(48, kWrongPatch)}, true},
        RefusalCase{"TrailingBlank", kRun("UPDATE Param SET AValue = 'patch40 '"), {Shown(48, kWrongPatch)}, true},
        RefusalCase{"EarlierPatch", kRun("UPDATE Param SET AValue = 'patch39'"), {Shown(48, kWrongPatch)}, true},
        RefusalCase{"SourceMissing", kRun("DROP TABLE BASFUND"),
                    {Shown(16, QStringLiteral("Перенос не начат, в базе данных ничего не изменено.\n\nПричина:\n"
                                              "нет таблицы BASFUND"))},
                    true}),
    CaseName<RefusalCase>);

TEST_F(ExecuteTest, FailedConnectionLeavesTheButtonEnabled) {
  QFile text(demo_.Path());
  ASSERT_TRUE(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // A database file has to begin with SQLite's own header, so a file of x's is refused as "file is
  // not a database" while it still exists and can be opened.
  text.write(QByteArray(4096, 'x'));
  text.close();

  ClickExecute(form_);

  // The advice in Russian comes first, then in brackets the path and the engine's own words.
  EXPECT_EQ(Boxes(), QStringList{Shown(16, QStringLiteral("Не удалось подключиться к базе данных\nфайл не является базой "
                                                          "данных SQLite или поврежден: проверьте, тот ли файл указан; "
                                                          "испорченный файл восстановите из резервной копии (") +
                                               demo_.Path() + QStringLiteral(": file is not a database)"))});
  EXPECT_TRUE(form_.ButtonDO->isEnabled());
  EXPECT_FALSE(form_.LastCommand().ran);
  EXPECT_FALSE(database_.Connected());
}

TEST_F(ExecuteTest, RefusedCommandCanBeTriedAgain) {
  demo_.Exec("UPDATE Param SET AValue = 'PATCH40'");
  ClickExecute(form_);
  ASSERT_EQ(Boxes().value(0), Shown(48, kWrongPatch));
  ASSERT_EQ(Boxes().size(), 2);  // and the versions found and needed

  // Changes the value while the form's connection from the first attempt is still open, so the
  // second click has to read Param afresh.
  demo_.Exec("UPDATE Param SET AValue = 'patch40'");
  ClickExecute(form_);

  // The recorder keeps the boxes of both clicks, so still two means that the second attempt showed
  // none.
  EXPECT_EQ(Boxes().size(), 2);
  EXPECT_TRUE(form_.LastCommand().Succeeded());
  EXPECT_EQ(demo_.Count("BF_O"), 30);
}

// --- Patch levels that pass ----------------------------------------------------

struct PassCase {
  const char* name;
  // Run on the demo file before the click; it changes Param or, for the required level, nothing.
  std::string sql;
};

void PrintTo(const PassCase& row, std::ostream* out) { *out << row.name; }

class PatchPassTest : public ExecuteTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PatchPassTest, RunsTheReferenceBooks) {
  demo_.Exec(GetParam().sql);

  ClickExecute(form_);

  EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(" / ").toStdString();
  EXPECT_TRUE(form_.LastCommand().Succeeded());
  EXPECT_FALSE(form_.ButtonDO->isEnabled());
  EXPECT_EQ(demo_.Count("BF_O"), 30);
}

// An absent, empty or NULL level passes; only a different value is refused. OnlyAnotherOwner sets
// patch39, which is refused in EarlierPatch above, but moves the row to owner 1, where the check
// does not look.
INSTANTIATE_TEST_SUITE_P(
    Execute, PatchPassTest,
    ::testing::Values(PassCase{"RequiredLevel", "SELECT 1"}, PassCase{"RowMissing", "DELETE FROM Param"},
                      PassCase{"OnlyAnotherOwner", "UPDATE Param SET Owner = 1, AValue = 'patch39'"},
                      PassCase{"EmptyValue", "UPDATE Param SET AValue = ''"},
                      PassCase{"NullValue", "UPDATE Param SET AValue = NULL"}),
    CaseName<PassCase>);

// --- A command that runs -------------------------------------------------------

TEST_F(ExecuteTest, RunShowsItsProgressAndDisablesTheButtonForGood) {
  // The window has to be visible first, or the check below that it stays open without the closing
  // option would prove nothing.
  Show();
  ClickExecute(form_);

  EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(" / ").toStdString();
  EXPECT_FALSE(form_.ButtonDO->isEnabled());
  EXPECT_EQ(form_.PageControl1->currentWidget(), form_.TabSheetProgress);
  EXPECT_EQ(form_.PageControl2->currentWidget(), form_.TabSheetInfo);
  // The status goes back to waiting after a success although the button stays disabled.
  EXPECT_EQ(CommandStatus(), std::make_pair(0, kWaiting));
  EXPECT_EQ(Lamps(), (std::vector<int>{1, 1, 1}));
  EXPECT_FALSE(database_.Connected());
  EXPECT_TRUE(form_.isVisible());
  EXPECT_TRUE(form_.LogLines().isEmpty());  // "Вести протокол" not ticked
  EXPECT_EQ(demo_.Count("BF_O"), demo_.Count("BASFUND"));
  // The number of norms depends on the demo data, so it is remembered rather than written down and
  // compared again after the second click.
  const int norms = demo_.Count("BF_Norm");
  EXPECT_GT(norms, 0);

  // A second run would save the same objects again; the unchanged counts and the closed connection
  // show that the disabled button kept it from starting.
  ClickExecute(form_);  // disabled: nothing happens

  EXPECT_TRUE(Boxes().isEmpty());
  EXPECT_FALSE(database_.Connected());
  EXPECT_EQ(demo_.Count("BF_O"), 30);
  EXPECT_EQ(demo_.Count("BF_Norm"), norms);
}

TEST_F(ExecuteTest, ProtocolFramesTheRunWithStartAndEndLines) {
  form_.CheckLog->setChecked(true);

  ClickExecute(form_);

  // Leaves the reconciliation lines out, so that the frame and the step lines can be checked on
  // their own.
  const QStringList lines = WithoutReconciliation(form_.LogLines());
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines.first(), "**** Старт 18 декабря 2026 14:05:09");
  // The closing line is set off by one blank line, and its time is that of the start because the
  // clock is fixed.
  EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{"", "*** перенос справочников завершен 14:05:09"}));
  for (const char* step : {"** Объекты - ok", "** Нормы амортизации - ok", "** Классификация - ok"})
    EXPECT_TRUE(lines.contains(QString::fromUtf8(step))) << step;
  // Qt treats a null string and an empty one as equal, so this counts the blank lines: the one
  // before the closing line and no other.
  EXPECT_EQ(lines.count(QString()), 1);
}

// --- How a command ends ----------------------------------------------------------

struct EndCase {
  const char* name;
  // Statements that make a step fail, run once the command has passed its
  // checks (another program's doing); empty for none.
  std::string failure;
  // Decides whether the steps after a failed one still run, which shows in the lamps: {2, 0, 0}
  // when the command stops, {2, 2, 2} when it goes on.
  bool stopOnError;
  QStringList boxes;
  std::pair<int, QString> status;
  std::vector<int> lamps;
  // Also the expected success of the command, since the window may close only then.
  bool closed;
  QString reason;  // what the closing box of a failed command names; empty: no such box
};

void PrintTo(const EndCase& row, std::ostream* out) { *out << row.name; }

class EndTest : public ExecuteTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndTest, ClosesTheWindowOnlyWithoutFailure) {
  // The failure has to come after the checks. The same DROP TABLE BASFUND made before the click is
  // refused by the check for source tables and no step runs, as in the SourceMissing case above.
  if (!GetParam().failure.empty()) form_.atStart = [this] { demo_.Exec(GetParam().failure); };
  form_.CheckStopErr->setChecked(GetParam().stopOnError);
  form_.CheckClose->setChecked(true);
  Show();

  ClickExecute(form_);

  QStringList boxes = Boxes();
  if (!GetParam().reason.isEmpty()) {
    // A failed command ends with the database's reason in Russian, which names the culprit.
    ASSERT_FALSE(boxes.isEmpty());
    // Taken off the list because its text goes on with words of the engine, so it is matched by
    // its beginning and the culprit's name. What remains is compared exactly.
    const QString last = boxes.takeLast();
    EXPECT_TRUE(last.startsWith(Shown(16, kEndedWithError))) << last.toStdString();
    EXPECT_TRUE(last.contains(GetParam().reason)) << last.toStdString();
  }
  EXPECT_EQ(boxes, GetParam().boxes);
  EXPECT_EQ(CommandStatus(), GetParam().status);
  EXPECT_EQ(Lamps(), GetParam().lamps);
  // The closing option is ticked in every case, so a window still visible is one kept open by the
  // failure.
  EXPECT_EQ(form_.isVisible(), !GetParam().closed);
  EXPECT_EQ(form_.LastCommand().Succeeded(), GetParam().closed);
  EXPECT_TRUE(form_.LastCommand().ran);
  EXPECT_FALSE(form_.ButtonDO->isEnabled());
  EXPECT_FALSE(database_.Connected());
}

// The first object's key taken already: saving BF_O fails.
const char kKeyTaken[] = "INSERT INTO BF_O (ID) SELECT min(UC) FROM BASFUND";

// With the source gone, a command that goes on ends with the waiting status and yet counts as
// failed: its lamps are all 2 and the window stays. A refused save shows no box of its own, so its
// only message is the closing one with the reason.
INSTANTIATE_TEST_SUITE_P(
    Execute, EndTest,
    ::testing::Values(
        EndCase{"Success", "", true, {}, {0, kWaiting}, {1, 1, 1}, true, ""},
        EndCase{"SourceMissingStops", "DROP TABLE BASFUND", true, {Shown(16, kOpenError)}, {2, kFailed}, {2, 0, 0},
                false, "в базе данных нет таблицы BASFUND: "},
        EndCase{"SourceMissingGoesOn", "DROP TABLE BASFUND", false, {Shown(16, kOpenError)}, {0, kWaiting},
                {2, 2, 2}, false, "в базе данных нет таблицы BASFUND: "},
        EndCase{"SaveFailsStops", kKeyTaken, true, {}, {2, kFailed}, {2, 0, 0}, false,
                "в таблице BF_O уже есть запись с ключом «"}),
    CaseName<EndCase>);

TEST_F(ExecuteTest, ExceptionOutOfTheRunEndsTheCommandInASaneState) {
  // The norms cannot open their source (dropped once the command has
  // started), and the box that should say so throws instead: the exception
  // leaves the run half done, with the target of the norms already named.
  form_.atStart = [this] { demo_.Exec("DROP TABLE INFONAG"); };
  // This and the flag below are captured by reference in the handler, so both must live until the
  // handler has been replaced.
  std::vector<MessageBoxRecorder::Box> shown;
  bool thrown = false;
  SetMessageBoxHandler([&](const QString& text, const QString& caption, int flags) {
    if (!thrown) {
      // Set before the throw, so that only the first box fails; the next one, which reports the
      // exception, is recorded.
      thrown = true;
      throw std::runtime_error("окно сообщения не открылось");
    }
    shown.push_back({text, caption, flags});
    return 1;
  });
  // Declared after the captured variables and so run before they are destroyed, also when an
  // assertion leaves the test early.
  const auto restore = qScopeGuard([] { SetMessageBoxHandler(MessageBoxRecorder::UnexpectedBoxes()); });
  form_.CheckClose->setChecked(true);
  Show();

  ClickExecute(form_);

  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].flags, 16);
  // The text of the exception arrives behind the name of the click handler, which shows that the
  // exception was caught there and did not leave the event.
  EXPECT_EQ(shown[0].text, "TFormkormil::ButtonDOClick :\r\n окно сообщения не открылось");
  EXPECT_TRUE(form_.LastCommand().broken);
  EXPECT_FALSE(form_.LastCommand().Succeeded());
  EXPECT_EQ(CommandStatus(), std::make_pair(2, kFailed));
  EXPECT_TRUE(form_.isVisible());
  EXPECT_FALSE(form_.ButtonDO->isEnabled());
  EXPECT_FALSE(database_.Connected());
  // The exception skipped the normal end of the norms step, so closing the tables and clearing the
  // target's names has to happen on the way out as well.
  for (const TqorTable* table : {&form_.SRC, &form_.DST, &form_.Param}) EXPECT_FALSE(table->Active());
  EXPECT_TRUE(form_.DST.UpdateTableName().isEmpty());
  EXPECT_TRUE(form_.DST.KeyFieldName().isEmpty());
  EXPECT_EQ(demo_.Count("BF_O"), 30);  // the step before had saved its rows
  EXPECT_EQ(demo_.Count("BF_Norm"), 0);
}

// --- The same run on PostgreSQL -------------------------------------------------

struct RunResult {
  // Held by value, like the other fields, because the form it is read from is gone when the result
  // is used.
  TFormkormil::CommandOutcome outcome;
  std::vector<int> lamps;
  QStringList boxes;
};

RunResult RunReferenceBooks(TqorDatabase& database) {
  // Makes the given database the current one for this function. It is declared before the form and
  // so is still in force while the form is destroyed.
  const UseDatabase use(&database);
  const MessageBoxRecorder boxes;
  TFormkormil form;
  // Calls the handler directly on a form with its default choices, without showing the window or
  // going through the button.
  form.ButtonDOClick();
  RunResult result{form.LastCommand(),
                   {form.StatusBar13->Tag(), form.StatusBar11->Tag(), form.StatusBar12->Tag()},
                   boxes.Texts()};
  return result;
}

TEST(ExecuteOnPostgresTest, ReferenceRunMatchesTheSqliteRun) {
  TestDatabase server(TestEngineKind::Postgres);
  REQUIRE_TEST_DATABASE(server);
  const DemoFile demo;
  server.CreateLayouts();
  // Copied before the local run writes to the demo file, so that both engines start from the same
  // earlier-release rows.
  server.CopyTablesFrom(demo.Path(), SchemaTables(SchemaLayout::EarlierRelease));

  TqorDatabase local;
  local.SetEngine(MakeEngine(demo.Path()));
  const RunResult onSqlite = RunReferenceBooks(local);
  // The SQLite run is the yardstick, so there is no point in comparing if it failed.
  ASSERT_TRUE(onSqlite.outcome.Succeeded()) << onSqlite.boxes.join(" / ").toStdString();

  const RunResult onServer = RunReferenceBooks(server.Database());

  EXPECT_TRUE(onServer.boxes.isEmpty()) << onServer.boxes.join(" / ").toStdString();
  EXPECT_TRUE(onServer.outcome.ran);
  EXPECT_EQ(onServer.outcome.error, teNoError);
  EXPECT_EQ(onServer.lamps, (std::vector<int>{1, 1, 1}));
  // The command closes its connection at the end on the server too; the row counts below are
  // fetched separately by the test database.
  EXPECT_FALSE(server.Database().Connected());
  for (const char* table : {"BF_O", "BF_Norm"}) {
    const QString count = QStringLiteral("SELECT count(*) FROM ") + QString::fromUtf8(table);
    EXPECT_EQ(server.Rows(count).value(0).toInt(), demo.Count(table)) << table;
  }
  EXPECT_EQ(demo.Count("BF_O"), 30);
  // The objects themselves, key by key.
  QStringList serverObjects = server.Rows(QStringLiteral("SELECT ID || '|' || Obj_Name || '|' || Owner FROM BF_O"));
  // Three columns joined into one text per row, because Column returns only the first one. In both
  // engines a NULL in any part makes the whole text NULL.
  QStringList localObjects = demo.Column("SELECT ID || '|' || Obj_Name || '|' || Owner FROM BF_O");
  // Neither query has an ORDER BY, and the engines may sort text differently, so both lists are
  // sorted here by the same rule.
  serverObjects.sort();
  localObjects.sort();
  EXPECT_EQ(serverObjects, localObjects);
}

}  // namespace
