// What a command does to make a migration safe to try: it asks what to do
// with rows the new tables already hold, can run in one transaction kept
// only when all of it succeeded, can run as a rehearsal that changes
// nothing, and copies an SQLite database before it writes.
#include "data/MessageBox.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/RecordingHost.h"
#include "tests/SmallFixture.h"
#include "tests/TableSnapshot.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"
#include "transfer/BackupCopy.h"
#include "transfer/ExecuteCommand.h"
#include "transfer/Kormilc2.h"
#include "transfer/OutcomeJson.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>

#include <string>

namespace {

// What one Execute command left: its outcome, the protocol, the boxes.
struct Command {
  CommandOutcome outcome;
  QStringList log;
  QStringList messages;
  QStringList questions;
  std::vector<std::pair<TransferStep, StepLamp>> lamps;
};

TransferOptions BothRuns() {
  TransferOptions options;
  options.reference = true;
  options.cardFile = true;
  options.protocol = true;
  return options;
}

Command Execute(const TransferOptions& options, int answer = kIdCancel) {
  const MessageBoxRecorder boxes(answer);
  RecordingHost host(options);
  CkormilCommander commander;
  const CommandOutcome outcome = ExecuteCommand(host).Run(commander);
  return {outcome, host.LogLines(), boxes.Messages(), boxes.Questions(), host.lamps};
}

// The protocol without the lines that carry the time of day.
QStringList Untimed(const QStringList& log) {
  QStringList lines;
  static const QRegularExpression timed(QStringLiteral("\\d\\d:\\d\\d:\\d\\d$"));
  for (const QString& line : log)
    if (!timed.match(line).hasMatch()) lines << line;
  return lines;
}

TableSnapshot AllTables(TestDatabase& db) {
  return TakeSnapshot(db, EarlierReleaseTables() + CurrentReleaseTables());
}

int Count(TestDatabase& db, const QString& sql) { return db.Rows(sql).value(0).toInt(); }

std::string Engine(const ::testing::TestParamInfo<TestEngineKind>& info) { return EngineName(info.param); }

// ---------------------------------------------------------------- rows already there

// A row of another migration in BF_O and one in BF_W.
const QStringList kHeldRows = {"INSERT INTO BF_O (ID, Obj_Name) VALUES ('X9', 'чужой')",
                               "INSERT INTO BF_W (ID, Obj_ID) VALUES ('W9', 'X9')"};

struct HeldCase {
  const char* name;
  HeldRows choice;
  int answer;     // to the question, where it is asked
  bool ran;       // anything was moved
  bool replaced;  // the rows held are gone
};

class HeldRowsTest : public ::testing::TestWithParam<std::tuple<HeldCase, TestEngineKind>> {};

TEST_P(HeldRowsTest, AreReplacedKeptOrLeftAloneAsChosen) {
  const auto& [c, kind] = GetParam();
  TestDatabase db(kind);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  db.ExecAll(kHeldRows);
  const TableSnapshot before = AllTables(db);
  TransferOptions options = BothRuns();
  options.heldRows = c.choice;

  const Command command = Execute(options, c.answer);

  const bool asked = c.choice == HeldRows::Ask;
  ASSERT_EQ(command.questions.size(), asked ? 1 : 0);
  if (asked) {
    EXPECT_TRUE(command.questions.first().startsWith(
        "В новых таблицах уже есть записи: BF_O (1 запись), BF_W (1 запись).\n\nДа — удалить их"))
        << command.questions.first().toStdString();
  }
  EXPECT_EQ(command.outcome.ran, c.ran);
  if (!c.ran) {
    EXPECT_EQ(AllTables(db), before);
    if (c.choice == HeldRows::Refuse) {
      ASSERT_EQ(command.messages.size(), 1);
      EXPECT_EQ(command.messages.first(),
                "Перенос не начат, в базе данных ничего не изменено.\n\nПричина:\nв новых таблицах уже есть записи: "
                "BF_O (1 запись), BF_W (1 запись). Укажите --replace, чтобы удалить их и записать перенесенные "
                "вместо них, или --append, чтобы добавить перенесенные к ним");
    } else {
      EXPECT_TRUE(command.messages.isEmpty()) << command.messages.join(" / ").toStdString();
    }
    return;
  }
  EXPECT_TRUE(command.outcome.Succeeded()) << command.log.join('\n').toStdString();
  EXPECT_EQ(Count(db, "SELECT count(*) FROM BF_O WHERE ID = 'X9'"), c.replaced ? 0 : 1);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM BF_W WHERE ID = 'W9'"), c.replaced ? 0 : 1);
  if (c.replaced) {
    EXPECT_EQ(Parts(db), CompleteResult(kind));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, HeldRowsTest,
    ::testing::Combine(::testing::Values(HeldCase{"AskedReplace", HeldRows::Ask, kIdYes, true, true},
                                         HeldCase{"AskedAppend", HeldRows::Ask, kIdNo, true, false},
                                         HeldCase{"AskedCancel", HeldRows::Ask, kIdCancel, false, false},
                                         HeldCase{"Replace", HeldRows::Replace, kIdCancel, true, true},
                                         HeldCase{"Append", HeldRows::Append, kIdCancel, true, false},
                                         HeldCase{"Refuse", HeldRows::Refuse, kIdCancel, false, false}),
                       ::testing::Values(TestEngineKind::Sqlite, TestEngineKind::Postgres)),
    [](const auto& test) {
      return std::string(std::get<0>(test.param).name) + "_" + EngineName(std::get<1>(test.param));
    });

// The rows held are deleted in the transaction of the table's own save: a
// save that fails keeps them, while a table saved before has been replaced.
TEST(HeldRowsReplacedTest, AFailedSaveKeepsTheRowsItWasToReplace) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  db.ExecAll(kHeldRows);
  db.Exec("CREATE TRIGGER refuse_w BEFORE INSERT ON BF_W BEGIN SELECT RAISE(ABORT, 'refused'); END");
  TransferOptions options = BothRuns();
  options.heldRows = HeldRows::Replace;

  const Command command = Execute(options);

  EXPECT_EQ(command.outcome.error, teApply);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM BF_O WHERE ID = 'X9'"), 0);
  EXPECT_EQ(db.Rows("SELECT ID FROM BF_W"), QStringList{"W9"});
}

// ---------------------------------------------------------------- all or nothing

class AtomicTest : public ::testing::TestWithParam<TestEngineKind> {};

// The last save fails (a balance's key is taken): in one transaction
// nothing of the run is kept; without it the tables saved before are.
TEST_P(AtomicTest, AFailureInTheLastStepUndoesTheWholeCommand) {
  for (const bool atomic : {false, true}) {
    SCOPED_TRACE(atomic ? "in one transaction" : "table by table");
    TestDatabase db(GetParam());
    REQUIRE_TEST_DATABASE(db);
    CreateFixture(db);
    db.Exec("INSERT INTO BF_S (ID) VALUES ('K1')");
    const TableSnapshot before = AllTables(db);
    TransferOptions options = BothRuns();
    options.heldRows = HeldRows::Append;
    options.atomic = atomic;

    const Command command = Execute(options);

    EXPECT_TRUE(command.outcome.ran);
    EXPECT_EQ(command.outcome.error, teApply);
    EXPECT_EQ(command.lamps.back(), std::make_pair(TransferStep::Balances, StepLamp::Failed));
    EXPECT_EQ(AllTables(db) == before, atomic);
    const QString undone = "Перенос не удался: все его изменения отменены, база данных осталась как была.";
    EXPECT_EQ(command.log.value(command.log.size() - 1) == "*** " + undone, atomic) << command.log.join('\n').toStdString();
    EXPECT_EQ(command.messages.contains(undone), atomic);
    // Table by table the tables saved stay, and the advice says what makes
    // a repeat work; following it, the repeat gives the whole migration.
    if (atomic) {
      EXPECT_TRUE(command.outcome.repeatAdvice.isEmpty()) << command.outcome.repeatAdvice.toStdString();
      // Its figures were read before the rollback: the heading does not
      // take them for those of a run.
      EXPECT_EQ(command.outcome.report.Lines().value(0),
                "Отчет о переносе одной транзакцией (изменения отменены, база данных не изменена; перенос не "
                "удался, цифры — до отката)");
      continue;
    }
    EXPECT_TRUE(command.outcome.repeatAdvice.startsWith(
        "Перенос завершен с ошибкой, а в новые таблицы BF_O, BF_Norm, BF_W, BF_H уже записано перенесенное. "
        "Прежде чем повторить перенос, удалите эти записи: повторите его с --replace."))
        << command.outcome.repeatAdvice.toStdString();
    options.heldRows = HeldRows::Replace;
    EXPECT_TRUE(Execute(options).outcome.Succeeded());
    EXPECT_EQ(Parts(db), CompleteResult(GetParam()));
  }
}

// The first save fails (an object's key is taken) and the steps after it
// run on, "continue on error": in one transaction, and in a dry run,
// nothing of any step is kept, also where the engine's failure ended the
// whole transaction (SQLite undoes all of it at a broken key).
TEST_P(AtomicTest, StepsAfterAFailureKeepNothingEither) {
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "a dry run" : "in one transaction");
    TestDatabase db(GetParam());
    REQUIRE_TEST_DATABASE(db);
    CreateFixture(db);
    db.Exec("INSERT INTO BF_O (ID) VALUES ('U1')");
    const TableSnapshot before = AllTables(db);
    TransferOptions options = BothRuns();
    options.heldRows = HeldRows::Append;
    options.stopOnError = false;
    options.atomic = !dryRun;
    options.dryRun = dryRun;

    const Command command = Execute(options);

    EXPECT_TRUE(command.outcome.ran);
    EXPECT_EQ(command.outcome.error, teApply);
    EXPECT_EQ(command.lamps.front(), std::make_pair(TransferStep::Objects, StepLamp::Failed));
    EXPECT_EQ(AllTables(db), before) << command.log.join('\n').toStdString();
  }
}

TEST_P(AtomicTest, ASuccessKeepsAllOfIt) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  TransferOptions options = BothRuns();
  options.atomic = true;

  const Command command = Execute(options);

  EXPECT_TRUE(command.outcome.Succeeded()) << command.log.join('\n').toStdString();
  EXPECT_EQ(command.log.last(), "*** Перенос выполнен одной транзакцией: все изменения сохранены.");
  EXPECT_TRUE(command.messages.isEmpty()) << command.messages.join(" / ").toStdString();
  EXPECT_EQ(Parts(db), CompleteResult(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Engines, AtomicTest,
                         ::testing::Values(TestEngineKind::Sqlite, TestEngineKind::Postgres, TestEngineKind::Odbc),
                         Engine);

// ---------------------------------------------------------------- dry run

QByteArray FileHash(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// A dry run tells what a real run will: the same protocol, lamps and
// outcome, then that nothing was changed; on SQLite the file's bytes and
// the folder are as before.
class DryRunTest : public ::testing::TestWithParam<TestEngineKind> {};

TEST_P(DryRunTest, TellsWhatTheRealRunWillAndChangesNothing) {
  for (const bool clash : {false, true}) {
    SCOPED_TRACE(clash ? "a key taken" : "a clean database");
    TestDatabase db(GetParam());
    REQUIRE_TEST_DATABASE(db);
    CreateFixture(db);
    if (clash) db.Exec("INSERT INTO BF_O (ID) VALUES ('U1')");
    const TableSnapshot before = AllTables(db);
    const bool embedded = GetParam() == TestEngineKind::Sqlite;
    const QString folder = embedded ? QFileInfo(db.DatabaseName()).absolutePath() : QString();
    const QStringList files = embedded ? QDir(folder).entryList(QDir::Files) : QStringList();
    const QByteArray bytes = embedded ? FileHash(db.DatabaseName()) : QByteArray();
    TransferOptions options = BothRuns();
    options.heldRows = HeldRows::Append;
    options.backup = true;  // a dry run needs none, and takes none
    options.dryRun = true;

    const Command dry = Execute(options);

    EXPECT_EQ(AllTables(db), before);
    EXPECT_TRUE(dry.outcome.backup.isEmpty());
    if (embedded) {
      EXPECT_EQ(FileHash(db.DatabaseName()), bytes);
      EXPECT_EQ(QDir(folder).entryList(QDir::Files), files);
    }
    const QString ending = clash ? "Проверка без записи нашла ошибки (они в протоколе). База данных не изменена."
                                 : "Проверка без записи прошла без ошибок. База данных не изменена.";
    EXPECT_EQ(dry.log.last(), "*** " + ending);
    // The rehearsal is reconciled as it would be kept, before it is undone:
    // on the clean database every check holds, with a key taken the objects
    // are short of the one refused. On SQLite the broken key has undone the
    // rehearsal's whole transaction, which is then not compared, and the
    // reconciliation says why.
    const bool undoneByTheKey = clash && GetParam() == TestEngineKind::Sqlite;
    EXPECT_EQ(dry.outcome.reconciliation.AllHold(), !clash) << dry.outcome.reconciliation.TableLines().join('\n').toStdString();
    EXPECT_EQ(dry.outcome.reconciliation.problem,
              undoneByTheKey ? QStringLiteral("проверка без записи прервана ошибкой базы данных") : QString());
    EXPECT_EQ(dry.messages.last(), ending);

    options.dryRun = false;
    options.backup = false;
    const Command real = Execute(options);

    EXPECT_EQ(dry.outcome.error, real.outcome.error);
    EXPECT_EQ(dry.outcome.error, clash ? teApply : teNoError);
    EXPECT_EQ(dry.lamps, real.lamps);
    QStringList realLog = Untimed(real.log);
    if (undoneByTheKey) {
      const qsizetype reconciled = realLog.indexOf(QRegularExpression(QStringLiteral("^Сверка: .*")));
      ASSERT_GE(reconciled, 0) << realLog.join('\n').toStdString();
      realLog = realLog.mid(0, reconciled) << QStringLiteral("Сверка не выполнена: проверка без записи прервана ошибкой "
                                                             "базы данных");
    }
    EXPECT_EQ(Untimed(dry.log).mid(0, Untimed(dry.log).size() - 1), realLog);
    if (!clash) {
      EXPECT_EQ(Parts(db), CompleteResult(GetParam()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, DryRunTest, ::testing::Values(TestEngineKind::Sqlite, TestEngineKind::Postgres),
                         Engine);

// ---------------------------------------------------------------- backup

// Every table of an SQLite file, each as its rows in text, sorted.
std::map<QString, QStringList> Dump(const QString& path) {
  std::map<QString, QStringList> tables;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return tables;
  }
  QStringList names;
  sqlite3_stmt* list = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &list, nullptr);
  while (sqlite3_step(list) == SQLITE_ROW) names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
  sqlite3_finalize(list);
  for (const QString& name : names) {
    sqlite3_stmt* rows = nullptr;
    const QByteArray sql = ("SELECT * FROM \"" + name + "\"").toUtf8();
    sqlite3_prepare_v2(db, sql.constData(), -1, &rows, nullptr);
    QStringList& out = tables[name];
    while (sqlite3_step(rows) == SQLITE_ROW) {
      QStringList cells;
      for (int i = 0; i < sqlite3_column_count(rows); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(rows, i));
        cells << (text == nullptr ? QStringLiteral("<null>") : QString::fromUtf8(text));
      }
      out << cells.join('|');
    }
    sqlite3_finalize(rows);
    out.sort();
  }
  sqlite3_close(db);
  return tables;
}

// The copy is taken before the first write, beside the database, holds the
// database as it was, and is named in the protocol after the start line.
TEST(BackupTest, TheCopyHoldsTheDatabaseAsItWasBeforeTheRun) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  const std::map<QString, QStringList> before = Dump(db.DatabaseName());
  ASSERT_FALSE(before.empty());
  TransferOptions options = BothRuns();
  options.backup = true;

  const Command command = Execute(options);

  ASSERT_TRUE(command.outcome.Succeeded()) << command.log.join('\n').toStdString();
  const QString copy = command.outcome.backup;
  EXPECT_EQ(QFileInfo(copy).absolutePath(), QFileInfo(db.DatabaseName()).absolutePath());
  EXPECT_TRUE(QFileInfo(copy).fileName().contains(QRegularExpression("^test\\.before-migration-\\d{8}-\\d{6}\\.db$")))
      << copy.toStdString();
  EXPECT_EQ(command.log.value(1), "Резервная копия: " + QDir::toNativeSeparators(copy));
  EXPECT_EQ(Dump(copy), before);
  EXPECT_NE(Dump(db.DatabaseName()), before);
  EXPECT_EQ(QFileInfo(copy).dir().entryList({"*.backup-in-progress-*"}, QDir::Files), QStringList{});
}

// What a killed copy left beside the database is removed by the next copy
// and named in the protocol after the copy's line; a temporary file that a
// running copy holds locked, and another database's, are left alone.
TEST(BackupTest, RemovesWhatAKilledCopyLeftAndNothingElse) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  const QDir folder = QFileInfo(db.DatabaseName()).dir();
  const QString killed = folder.filePath("test.db.backup-in-progress-20260101-000000.tmp");
  const QString running = folder.filePath("test.db.backup-in-progress-20260101-000000-2.tmp");
  const QString others = folder.filePath("test.sqlite.backup-in-progress-20260101-000000.tmp");
  for (const QString& path : {killed, running, others}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("SQLite format 3") > 0);
  }
  QFile held(running);
  ASSERT_TRUE(held.open(QIODevice::ReadOnly));
  ASSERT_EQ(flock(held.handle(), LOCK_EX | LOCK_NB), 0);
  TransferOptions options = BothRuns();
  options.backup = true;

  const Command command = Execute(options);

  ASSERT_TRUE(command.outcome.Succeeded()) << command.log.join('\n').toStdString();
  EXPECT_FALSE(QFileInfo::exists(killed));
  EXPECT_TRUE(QFileInfo::exists(running));
  EXPECT_TRUE(QFileInfo::exists(others));
  const qsizetype copyLine = command.log.indexOf("Резервная копия: " + QDir::toNativeSeparators(command.outcome.backup));
  ASSERT_GE(copyLine, 0) << command.log.join('\n').toStdString();
  EXPECT_EQ(command.log.value(copyLine + 1), "Удалена неполная резервная копия, оставшаяся от прерванного запуска: " +
                                                 QDir::toNativeSeparators(killed));
  EXPECT_EQ(command.log.filter("Удалена неполная резервная копия").size(), 1) << command.log.join('\n').toStdString();
}

// A name that is taken is never written over: the next free one is used.
TEST(BackupTest, NeverOverwritesAFile) {
  QTemporaryDir dir;
  const QString database = dir.filePath("учет.db");
  const QDateTime at(QDate(2026, 12, 18), QTime(9, 5, 7));
  const QString first = dir.filePath("учет.before-migration-20261218-090507.db");
  EXPECT_EQ(BackupCopy::FreePath(database, at), first);
  for (const char* name : {"учет.before-migration-20261218-090507.db", "учет.before-migration-20261218-090507-2.db"}) {
    QFile file(dir.filePath(QString::fromUtf8(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  EXPECT_EQ(BackupCopy::FreePath(database, at), dir.filePath("учет.before-migration-20261218-090507-3.db"));
}

// A command that left the database as it was removes its copy and says so:
// a first step that fails, and a run in one transaction rolled back; one
// that saved a table keeps it.
struct CopyCase {
  const char* name;
  const char* held;  // a row of the new tables the run's save meets
  bool atomic;
  bool kept;
};

void PrintTo(const CopyCase& row, std::ostream* out) { *out << row.name; }

class UnneededCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(UnneededCopyTest, IsRemovedWhenTheDatabaseWasNotChanged) {
  const CopyCase& row = GetParam();
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  db.Exec(row.held);
  TransferOptions options = BothRuns();
  options.backup = true;
  options.atomic = row.atomic;

  const Command command = Execute(options);

  ASSERT_TRUE(command.outcome.ran);
  EXPECT_EQ(command.outcome.error, teApply);
  const QStringList copies = QFileInfo(db.DatabaseName()).dir().entryList({"*.before-migration-*"}, QDir::Files);
  EXPECT_EQ(copies.size(), row.kept ? 1 : 0) << copies.join(" / ").toStdString();
  EXPECT_EQ(command.outcome.backup.isEmpty(), !row.kept) << command.outcome.backup.toStdString();
  EXPECT_EQ(QJsonDocument::fromJson(OutcomeJson(command.outcome, "1")).object()["backup"].isNull(), !row.kept);
  const QString removed = "Резервная копия удалена: база данных не изменена";
  EXPECT_EQ(command.log.contains(removed), !row.kept) << command.log.join('\n').toStdString();
  if (!row.kept) {
    EXPECT_EQ(command.log.last(), removed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UnneededCopyTest,
    ::testing::Values(CopyCase{"FirstStepFails", "INSERT INTO BF_O (ID) VALUES ('U1')", false, false},
                      CopyCase{"RolledBack", "INSERT INTO BF_S (ID) VALUES ('K1')", true, false},
                      CopyCase{"TablesSaved", "INSERT INTO BF_S (ID) VALUES ('K1')", false, true}),
    [](const auto& param) { return std::string(param.param.name); });

// A folder without room for the copy stops the command before it writes.
TEST(BackupTest, AFolderWithoutRoomStopsTheCommand) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  const TableSnapshot before = AllTables(db);
  BackupCopy::SetFreeSpaceProbe([](const QString&) { return int64_t{1024}; });
  const auto restore = qScopeGuard([] { BackupCopy::SetFreeSpaceProbe(nullptr); });
  TransferOptions options = BothRuns();
  options.backup = true;

  const Command command = Execute(options);

  EXPECT_FALSE(command.outcome.ran);
  ASSERT_EQ(command.messages.size(), 1);
  EXPECT_TRUE(command.messages.first().startsWith("Перенос не начат, в базе данных ничего не изменено.\n\nПричина:\nв папке "))
      << command.messages.first().toStdString();
  EXPECT_TRUE(command.messages.first().contains("нет места для резервной копии: нужно ")) << command.messages.first().toStdString();
  EXPECT_EQ(AllTables(db), before);
}

}  // namespace
