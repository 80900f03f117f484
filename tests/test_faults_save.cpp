// Faults while the program saves a transfer: the process killed inside the
// save, the server's end of the connection gone, the disk full, the database
// locked by another program or session; the process killed while it
// copies the database before its first write; and the process stopped by
// SIGINT or SIGTERM inside a save. Whatever happens, the
// earlier-release tables stay as they were, each current-release table
// holds either all that its transfer saved or exactly what it held before,
// the database stays intact and usable, and the program ends normally with
// a failure it names (unless it was killed). Each case runs the built
// program in batch mode on a small demo database; the complete result is
// that of the same migration on an untouched copy.
#include "data/qor/QorSql.h"
#include "schema/DemoDatabase.h"
#include "schema/SchemaSql.h"
#include "tests/ProgramRun.h"
#include "tests/TableSnapshot.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <map>
#include <ostream>
#include <stdexcept>
#include <string>

#ifndef KORMIL_BINARY
#error "KORMIL_BINARY must name the built program"
#endif

namespace {

// Long enough for any machine: a case that waits this long has hung.
constexpr int kWithinMs = 120000;
constexpr int kPollMs = 10;
const DemoOptions kDemo{11, 30, 2, false};
const QString kCaption = QStringLiteral("Перенос данных ОФ");
const QString kApplyFailed = QStringLiteral("в процессе переноса возникла ошибка : Не удалось сохранить данные переноса");
const QString kExitLine = QStringLiteral("kormil: перенос завершен с ошибкой: не удалось сохранить данные переноса");
const QStringList kWholeMigration = {"--reference", "--cardfile"};
const QStringList kReferenceBooks = {"--reference"};
const QStringList kCardFile = {"--cardfile"};

// ---------------------------------------------------------------- running the program

struct Outcome {
  QProcess::ExitStatus status = QProcess::CrashExit;
  int code = -1;
  QStringList protocol;  // standard output
  QStringList errors;    // standard error
  bool ended = false;

  std::string Streams() const {
    return ("stdout:\n" + protocol.join('\n') + "\nstderr:\n" + errors.join('\n')).toStdString();
  }
};

QStringList Lines(const QByteArray& output) {
  QStringList lines = QString::fromUtf8(output).split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// One batch command of the program on a database, in an environment without
// a display and without anything of the test's own that the program reads.
struct Launch {
  QString database;
  QStringList choice;
  QProcessEnvironment environment;
  int fileLimitKiB = 0;  // 0: none

  Launch(QString name, QStringList what) : database(std::move(name)), choice(std::move(what)) {
    environment = QProcessEnvironment::systemEnvironment();
    for (const char* variable :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "KORMIL_PAUSE_INSIDE_SAVE", "KORMIL_PAUSE_INSIDE_BACKUP",
          "PGOPTIONS", "PGAPPNAME", "POSIXLY_CORRECT"})
      environment.remove(variable);
  }

  void Start(QProcess& process) const {
    QStringList arguments = QStringList{"--batch", "--database", database, "--log"} + choice;
    QString program = QStringLiteral(KORMIL_BINARY);
    if (fileLimitKiB > 0) {
      // Writes past the limit fail with EFBIG instead of ending the program.
      arguments = QStringList{"-c", "trap '' XFSZ; ulimit -f \"$0\" && exec \"$@\"", QString::number(fileLimitKiB),
                              program} +
                  arguments;
      program = QStringLiteral("bash");
    }
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
  }
};

Outcome FinishProcess(QProcess& process) {
  Outcome outcome;
  outcome.ended = process.waitForFinished(kWithinMs);
  if (!outcome.ended) {
    process.kill();
    process.waitForFinished(kWithinMs);
  }
  outcome.status = process.exitStatus();
  outcome.code = process.exitCode();
  outcome.protocol = AsInTheWindow(Lines(process.readAllStandardOutput()));
  outcome.errors = Lines(process.readAllStandardError());
  return outcome;
}

Outcome RunProgram(const Launch& launch) {
  QProcess process;
  launch.Start(process);
  if (!process.waitForStarted(kWithinMs)) throw std::runtime_error(process.errorString().toStdString());
  return FinishProcess(process);
}

// Where the backup copy is held: after so many pages ("1024") or once it is
// whole and not yet renamed ("whole").
struct BackupPoint {
  QString point;
};

// The program held inside its save into one table, or inside its backup
// copy, until the test kills it or lets it go on. Without the table's name
// the program is asked to hold its first save, which must be the one into
// that table.
class HeldRun {
 public:
  HeldRun(Launch launch, const QString& table, bool named = true)
      : table_(table), flag_(dir_.filePath(QStringLiteral("held"))) {
    launch.environment.insert(QStringLiteral("KORMIL_PAUSE_INSIDE_SAVE"), named ? table + ':' + flag_ : flag_);
    launch.Start(process_);
  }
  // Held in the backup copy; the flag then names the copy's file.
  HeldRun(Launch launch, const BackupPoint& at) : flag_(dir_.filePath(QStringLiteral("held"))) {
    launch.environment.insert(QStringLiteral("KORMIL_PAUSE_INSIDE_BACKUP"), at.point + ':' + flag_);
    launch.Start(process_);
  }
  ~HeldRun() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(kWithinMs);
    }
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  // True once the program is held inside that save (or the copy); false when
  // it ended or was held somewhere else.
  bool WaitUntilHeld() {
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(flag_)) {
      if (waited.elapsed() > kWithinMs || (process_.state() == QProcess::NotRunning && !QFile::exists(flag_)))
        return false;
      process_.waitForFinished(kPollMs);
    }
    QFile flag(flag_);
    if (!flag.open(QIODevice::ReadOnly)) return false;
    held_ = QString::fromUtf8(flag.readAll());
    return table_.isEmpty() ? !held_.isEmpty() : held_ == table_;
  }
  // What the program wrote into the flag when it was held.
  const QString& Held() const { return held_; }
  void Release() { QFile::remove(flag_); }
  // What the program has written to standard output so far, left there to
  // be read at its end.
  QStringList ProtocolSoFar() {
    process_.setReadChannel(QProcess::StandardOutput);
    process_.waitForReadyRead(kPollMs);
    return Lines(process_.peek(1 << 20));
  }
  Outcome Kill() {
    process_.kill();
    return FinishProcess(process_);
  }
  // Sends the program a signal, as a shell's user or a service manager would.
  void Signal(int signal) { ::kill(static_cast<pid_t>(process_.processId()), signal); }
  // Sends it the signal again and again until it has ended: two signals of
  // one kind pending at once are one.
  Outcome SignalUntilEnded(int signal) {
    QElapsedTimer waited;
    waited.start();
    while (!process_.waitForFinished(10 * kPollMs)) {
      if (process_.state() == QProcess::NotRunning || waited.elapsed() > kWithinMs) break;
      Signal(signal);
    }
    const bool ended = process_.state() == QProcess::NotRunning;
    Outcome outcome = FinishProcess(process_);
    outcome.ended = ended;
    return outcome;
  }
  Outcome Finish() { return FinishProcess(process_); }

 private:
  const QString table_;
  QTemporaryDir dir_;
  const QString flag_;
  QString held_;
  QProcess process_;
};

// ---------------------------------------------------------------- what the tables hold

// The levels 2 and 3 of the classification are keyed by codes drawn from the
// clock, and the codes' entries name them; two migrations of the same data
// draw different codes, in the same order. A code is compared by its rank.
QStringList WithRankedCodes(const QStringList& norms) {
  enum { kBook, kId, kIndex, kLevel, kName };
  std::map<QString, QString> rank;
  for (const QString& row : norms) {
    const QStringList f = row.split('|');
    if (f.size() > kName && f[kBook] == "c" && (f[kLevel] == "2" || f[kLevel] == "3")) rank[f[kId]];
  }
  int next = 0;
  for (auto& [code, ranked] : rank) ranked = QStringLiteral("<code %1>").arg(++next);
  QStringList rows;
  for (const QString& row : norms) {
    QStringList f = row.split('|');
    if (f.size() > kName && f[kBook] == "c") {
      if (const auto found = rank.find(f[kId]); found != rank.end()) f[kId] = found->second;
      if (const auto found = rank.find(f[kName]); found != rank.end() && f[kLevel] == "-1") f[kName] = found->second;
    }
    rows << f.join('|');
  }
  rows.sort();
  return rows;
}

TableSnapshot Snapshot(TestDatabase& db) {
  TableSnapshot snapshot = TakeSnapshot(db, EarlierReleaseTables() + CurrentReleaseTables());
  snapshot.tables["BF_Norm"] = WithRankedCodes(snapshot.tables["BF_Norm"]);
  return snapshot;
}

void ExpectEarlierReleaseUnchanged(const TableSnapshot& now, const TableSnapshot& before) {
  for (const QString& table : EarlierReleaseTables())
    EXPECT_EQ(now.Of(table), before.Of(table)) << table.toStdString() << " changed";
}

// The tables the run saved before the failed save hold the complete result,
// that one and the later ones what they held before.
void ExpectSavedUpTo(const TableSnapshot& now, const TableSnapshot& before, const TableSnapshot& complete,
                     const QString& failed) {
  ExpectEarlierReleaseUnchanged(now, before);
  bool saved = true;
  for (const QString& table : CurrentReleaseTables()) {
    if (table == failed) saved = false;
    const TableSnapshot& expected = saved ? complete : before;
    EXPECT_EQ(now.Of(table), expected.Of(table))
        << table.toStdString() << (saved ? " is not the complete result" : " is not what it held before");
  }
}

void ExpectComplete(const TableSnapshot& now, const TableSnapshot& before, const TableSnapshot& complete) {
  ExpectSavedUpTo(now, before, complete, QString());
}

// The protocol of a run that stopped at the failed save of the step with
// this caption: the steps before it succeeded, its own lines end with the
// result count, the error line of the failed save and the stop line.
void ExpectStoppedAtFailedSave(const QStringList& log, const QString& step) {
  const qsizetype start = log.indexOf("** " + step);
  ASSERT_GE(start, 0) << log.join('\n').toStdString();
  for (qsizetype i = 0; i < log.size(); ++i) {
    if (log[i].startsWith("** ") && i != start) {
      EXPECT_TRUE(i < start && log[i].endsWith(" - ok")) << log[i].toStdString();
    }
  }
  const qsizetype error = log.indexOf(kApplyFailed, start);
  ASSERT_GT(error, start) << log.join('\n').toStdString();
  EXPECT_TRUE(log[error - 1].startsWith("Результат :")) << log[error - 1].toStdString();
  EXPECT_EQ(log.value(error + 1), "Процесс остановлен!");
  EXPECT_EQ(log.count(kApplyFailed), 1);
}

// The run ended by itself with exit code 1 after the save of that step had
// failed; standard error says why the exit code is 1 and, in plain words,
// why the save failed; no message box was shown (no step failed otherwise)
// and no driver talked on its own.
void ExpectSaveFailed(const Outcome& outcome, const QString& step, const QString& reason) {
  ASSERT_TRUE(outcome.ended) << "the program did not end";
  EXPECT_EQ(outcome.status, QProcess::NormalExit) << outcome.Streams();
  EXPECT_EQ(outcome.code, 1) << outcome.Streams();
  ExpectStoppedAtFailedSave(outcome.protocol, step);
  EXPECT_TRUE(outcome.errors.contains(kExitLine)) << outcome.Streams();
  EXPECT_TRUE(outcome.errors.join('\n').contains(reason)) << outcome.Streams();
  for (const QString& line : outcome.errors) {
    EXPECT_FALSE(line.startsWith(kCaption + '\t')) << outcome.Streams();
    EXPECT_FALSE(line.startsWith("QODBC") || line.startsWith("QSql")) << outcome.Streams();
  }
}

void ExpectSucceeded(const Outcome& outcome) {
  ASSERT_TRUE(outcome.ended) << "the program did not end";
  EXPECT_EQ(outcome.status, QProcess::NormalExit) << outcome.Streams();
  EXPECT_EQ(outcome.code, 0) << outcome.Streams();
  EXPECT_FALSE(outcome.protocol.join('\n').contains("ошибка")) << outcome.Streams();
}

// ---------------------------------------------------------------- SQLite files

enum class Journal { Rollback, Wal };

class SqliteFile {
 public:
  explicit SqliteFile(const QString& path) {
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      const std::string reason = sqlite3_errmsg(db_);
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + path.toStdString() + ": " + reason);
    }
  }
  ~SqliteFile() { sqlite3_close(db_); }
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  sqlite3* Handle() const { return db_; }
  void Exec(const std::string& sql) const {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
  }
  // A statement with one parameter, bound to the text.
  void Exec(const std::string& sql, const QString& text) const {
    sqlite3_stmt* statement = nullptr;
    const QByteArray value = text.toUtf8();
    const bool done = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
                      sqlite3_bind_text(statement, 1, value.constData(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                      sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    if (!done) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
  }
  // The first column of every row of a query, as text.
  QStringList Column(const std::string& sql) const {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    QStringList values;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
      values << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    return values;
  }

 private:
  sqlite3* db_ = nullptr;
};

struct FileLayout {
  const char* name;
  Journal journal;
  int pageSize;
};

void PrintTo(const FileLayout& layout, std::ostream* out) { *out << layout.name; }
std::string LayoutName(const ::testing::TestParamInfo<FileLayout>& param) { return param.param.name; }

const FileLayout kRollbackJournal{"Rollback", Journal::Rollback, 4096};
const FileLayout kWriteAheadLog{"Wal", Journal::Wal, 4096};

// The demo data in the (empty) file of an SQLite test database. A cache of
// a few pages makes the program write into the database file, or the
// write-ahead log, while the save of a card-file table is still running.
void WriteDemo(TestDatabase& db, const FileLayout& layout) {
  const SqliteFile file(db.DatabaseName());
  file.Exec("PRAGMA page_size = " + std::to_string(layout.pageSize));
  file.Exec("PRAGMA default_cache_size = 10");
  DemoDatabase::CreateLayouts(file.Handle());
  DemoDatabase::Fill(file.Handle(), kDemo);
  if (layout.journal == Journal::Wal) file.Exec("PRAGMA journal_mode = WAL");
}

// Opened afresh (which rolls back what a killed program left half written):
// the database's own check finds nothing wrong.
void ExpectIntact(const QString& path) {
  try {
    const SqliteFile file(path);
    EXPECT_EQ(file.Column("PRAGMA integrity_check"), QStringList{"ok"});
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
}

// A demo database and an untouched copy of it, for the complete result,
// both in the layout of the test's parameter.
class SqliteFaultTest : public ::testing::TestWithParam<FileLayout> {
 protected:
  void SetUp() override {
    REQUIRE_TEST_DATABASE(db_);
    REQUIRE_TEST_DATABASE(complete_);
    WriteDemo(db_, GetParam());
    WriteDemo(complete_, GetParam());
  }

  // The program's commands, one after another, each succeeding.
  static void Migrate(TestDatabase& db, std::initializer_list<QStringList> commands) {
    for (const QStringList& choice : commands) ExpectSucceeded(RunProgram(Launch(db.DatabaseName(), choice)));
  }

  TestDatabase db_{TestEngineKind::Sqlite};
  TestDatabase complete_{TestEngineKind::Sqlite};
};

// ---------------------------------------------------------------- PostgreSQL

// The password the program is given for PostgreSQL: the test's own, or one
// the test server (which trusts its clients) does not ask for.
QString PostgresPassword() {
  const QString own = qEnvironmentVariable("PGPASSWORD");
  return own.isEmpty() ? QStringLiteral("s3cr3t-h1") : own;
}

// A program run in the schema of a PostgreSQL test database: libpq takes the
// search path and the application name from the environment, and the name
// tells the program's own connection among the server's.
Launch InSchema(TestDatabase& db, const QStringList& choice, const QString& application) {
  Launch launch(db.DatabaseName(), choice);
  launch.environment.insert(QStringLiteral("PGOPTIONS"), "-c search_path=" + db.Rows("SELECT current_schema()").value(0));
  launch.environment.insert(QStringLiteral("PGAPPNAME"), application);
  launch.environment.insert(QStringLiteral("PGPASSWORD"), PostgresPassword());
  return launch;
}

QString NewApplicationName() { return "kormil-fault-" + QUuid::createUuid().toString(QUuid::Id128); }

void FillDemo(TestDatabase& server, const QString& demoFile) {
  server.CreateLayouts();
  server.CopyTablesFrom(demoFile, SchemaTables(SchemaLayout::EarlierRelease));
}

QStringList Backends(TestDatabase& db, const QString& application) {
  return db.Rows("SELECT pid FROM pg_stat_activity WHERE application_name = '" + application + "'");
}

// True once the server has no connection of that name left.
bool WaitUntilGone(TestDatabase& db, const QString& application) {
  QElapsedTimer waited;
  waited.start();
  while (!Backends(db, application).isEmpty()) {
    if (waited.elapsed() > kWithinMs) return false;
    QThread::msleep(kPollMs);
  }
  return true;
}

class PostgresFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_DATABASE(db_);
    REQUIRE_TEST_DATABASE(complete_);
    const QString demo = dir_.filePath(QStringLiteral("demo.db"));
    DemoDatabase::Write(demo, kDemo);
    FillDemo(db_, demo);
    FillDemo(complete_, demo);
    ExpectSucceeded(RunProgram(InSchema(complete_, kWholeMigration, NewApplicationName())));
    completeResult_ = Snapshot(complete_);
    before_ = Snapshot(db_);
  }

  QTemporaryDir dir_;
  TestDatabase db_{TestEngineKind::Postgres};
  TestDatabase complete_{TestEngineKind::Postgres};
  TableSnapshot completeResult_, before_;
  const QString application_ = NewApplicationName();
};

// ================================================================ 1. killed inside the save

// SIGKILL while the balances are half saved: the four tables saved before
// hold everything, the balances nothing of this run, and the file opens
// cleanly.
class KilledInsideSaveTest : public SqliteFaultTest {};

TEST_P(KilledInsideSaveTest, SqliteKeepsWhatWasSavedBeforeAndNothingOfTheKilledSave) {
  Migrate(complete_, {kWholeMigration});
  const TableSnapshot completeResult = Snapshot(complete_);
  const TableSnapshot before = Snapshot(db_);

  HeldRun held(Launch(db_.DatabaseName(), kWholeMigration), "BF_S");
  ASSERT_TRUE(held.WaitUntilHeld()) << held.Finish().Streams();
  // Rows of the save have reached the disk, outside the database proper.
  const QString path = db_.DatabaseName();
  EXPECT_GT(QFileInfo(path + (GetParam().journal == Journal::Wal ? "-wal" : "-journal")).size(), 0);
  const Outcome killed = held.Kill();
  ASSERT_TRUE(killed.ended);
  EXPECT_EQ(killed.status, QProcess::CrashExit);
  // The killed run leaves its protocol up to the step it was in.
  EXPECT_TRUE(killed.protocol.contains("** Нормы амортизации - ok")) << killed.Streams();
  EXPECT_TRUE(killed.protocol.contains("** Сальдо денежных средств")) << killed.Streams();
  EXPECT_FALSE(killed.protocol.contains("** Сальдо денежных средств - ok")) << killed.Streams();

  ExpectIntact(path);
  ExpectSavedUpTo(Snapshot(db_), before, completeResult, "BF_S");
}

INSTANTIATE_TEST_SUITE_P(Journals, KilledInsideSaveTest, ::testing::Values(kRollbackJournal, kWriteAheadLog),
                         LayoutName);

// The protocol's file beside the database holds what the killed run had
// written, as its standard output does: the steps before the one held,
// completed, and the heading and passes of that one.
class KilledRunProtocolFileTest : public SqliteFaultTest {};

TEST_P(KilledRunProtocolFileTest, HoldsTheLinesWrittenSoFar) {
  HeldRun held(Launch(db_.DatabaseName(), kWholeMigration), "BF_S");
  ASSERT_TRUE(held.WaitUntilHeld()) << held.Finish().Streams();
  const Outcome killed = held.Kill();
  EXPECT_EQ(killed.status, QProcess::CrashExit);

  const QFileInfo database(db_.DatabaseName());
  const QStringList files =
      database.dir().entryList({database.completeBaseName() + ".migration-*.log"}, QDir::Files);
  ASSERT_EQ(files.size(), 1) << files.join(" / ").toStdString();
  QFile file(database.dir().filePath(files.first()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = AsInTheWindow(Lines(file.readAll()));
  EXPECT_EQ(lines, killed.protocol) << killed.Streams();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.first().startsWith("**** Старт ")) << lines.first().toStdString();
  EXPECT_TRUE(lines.contains("** Местонахождение - ok")) << killed.Streams();
  EXPECT_TRUE(lines.contains("** Сальдо денежных средств")) << killed.Streams();
  EXPECT_FALSE(lines.contains("** Сальдо денежных средств - ok")) << killed.Streams();
}

INSTANTIATE_TEST_SUITE_P(Journals, KilledRunProtocolFileTest, ::testing::Values(kRollbackJournal), LayoutName);

// A run in one transaction killed inside any of its saves leaves the
// database exactly as it was: the saves before the one held were parts of
// the command's transaction only. Let go, the same run keeps all of it.
class KilledAtomicRunTest : public SqliteFaultTest {};

TEST_P(KilledAtomicRunTest, LeavesTheDatabaseAsItWas) {
  const TableSnapshot before = Snapshot(db_);
  const QStringList atomic = kWholeMigration + QStringList{"--atomic"};
  for (const char* table : {"BF_O", "BF_Norm", "BF_W", "BF_S"}) {
    SCOPED_TRACE(table);
    HeldRun held(Launch(db_.DatabaseName(), atomic), table);
    ASSERT_TRUE(held.WaitUntilHeld()) << held.Finish().Streams();
    const Outcome killed = held.Kill();
    EXPECT_EQ(killed.status, QProcess::CrashExit);
    ExpectIntact(db_.DatabaseName());
    EXPECT_EQ(Snapshot(db_), before);
  }
  ExpectSucceeded(RunProgram(Launch(db_.DatabaseName(), atomic)));
  Migrate(complete_, {kWholeMigration});
  EXPECT_EQ(Snapshot(db_), Snapshot(complete_));
}

INSTANTIATE_TEST_SUITE_P(Journals, KilledAtomicRunTest, ::testing::Values(kRollbackJournal, kWriteAheadLog),
                         LayoutName);

// Held at its first save and let go, the program ends as without the hold.
class HeldAndReleasedTest : public SqliteFaultTest {};

TEST_P(HeldAndReleasedTest, SaveGoesOnAsIfNotHeld) {
  Migrate(complete_, {kWholeMigration});
  const TableSnapshot completeResult = Snapshot(complete_);
  const TableSnapshot before = Snapshot(db_);

  HeldRun held(Launch(db_.DatabaseName(), kWholeMigration), "BF_O", false);
  ASSERT_TRUE(held.WaitUntilHeld()) << held.Finish().Streams();
  // The protocol is written as the command goes, not at its end.
  const QStringList early = held.ProtocolSoFar();
  ASSERT_GE(early.size(), 2) << early.join('\n').toStdString();
  EXPECT_TRUE(early.first().startsWith("**** Старт ")) << early.first().toStdString();
  EXPECT_TRUE(early.contains("** Объекты")) << early.join('\n').toStdString();
  EXPECT_FALSE(early.contains("** Объекты - ok")) << early.join('\n').toStdString();
  held.Release();

  ExpectSucceeded(held.Finish());
  ExpectComplete(Snapshot(db_), before, completeResult);
}

INSTANTIATE_TEST_SUITE_P(Journals, HeldAndReleasedTest, ::testing::Values(kRollbackJournal), LayoutName);

// The same on the server: it drops the killed program's transaction.
TEST_F(PostgresFaultTest, KilledInsideSaveKeepsWhatWasSavedBefore) {
  HeldRun held(InSchema(db_, kWholeMigration, application_), "BF_S");
  ASSERT_TRUE(held.WaitUntilHeld()) << held.Finish().Streams();
  ASSERT_EQ(Backends(db_, application_).size(), 1);
  const Outcome killed = held.Kill();
  EXPECT_EQ(killed.status, QProcess::CrashExit);
  ASSERT_TRUE(WaitUntilGone(db_, application_));

  ExpectSavedUpTo(Snapshot(db_), before_, completeResult_, "BF_S");
}

// The server drops the transaction of a killed run in one transaction with
// everything the run had saved.
TEST_F(PostgresFaultTest, KilledAtomicRunLeavesTheDatabaseAsItWas) {
  for (const char* table : {"BF_Norm", "BF_S"}) {
    SCOPED_TRACE(table);
    HeldRun held(InSchema(db_, kWholeMigration + QStringList{"--atomic"}, application_), table);
    ASSERT_TRUE(held.WaitUntilHeld()) << held.Finish().Streams();
    const Outcome killed = held.Kill();
    EXPECT_EQ(killed.status, QProcess::CrashExit);
    ASSERT_TRUE(WaitUntilGone(db_, application_));
    EXPECT_EQ(Snapshot(db_), before_);
  }
}

// ================================================================ 2. the server goes away

// The save held, the step it belongs to, and how the reason ends: a
// connection lost before the commit leaves nothing saved, one lost at the
// commit leaves the user to check (the server may have committed).
struct HeldSave {
  const char* table;
  const char* step;
  const char* advice;
};

void PrintTo(const HeldSave& held, std::ostream* out) { *out << held.table; }

class ConnectionEndedTest : public PostgresFaultTest, public ::testing::WithParamInterface<HeldSave> {};

// The program's backend is ended while a save is held: that save fails, the
// run stops there with exit code 1 and says why, the tables saved before
// hold everything, that one and the later ones what they held.
TEST_P(ConnectionEndedTest, InsideSaveFailsThatSave) {
  const QString table = GetParam().table;
  HeldRun held(InSchema(db_, kWholeMigration, application_), table);
  ASSERT_TRUE(held.WaitUntilHeld()) << held.Finish().Streams();
  const QStringList backends = Backends(db_, application_);
  ASSERT_EQ(backends.size(), 1);
  ASSERT_EQ(db_.Rows("SELECT pg_terminate_backend(" + backends[0] + ")"), QStringList{"true"});
  ASSERT_TRUE(WaitUntilGone(db_, application_));
  held.Release();

  const Outcome outcome = held.Finish();
  ExpectSaveFailed(outcome, GetParam().step,
                   "Сохранение в " + table +
                       ": связь с сервером базы данных потеряна (сервер остановлен или соединение разорвано)" +
                       GetParam().advice);
  EXPECT_FALSE((outcome.protocol + outcome.errors).join('\n').contains(PostgresPassword())) << outcome.Streams();
  ExpectSavedUpTo(Snapshot(db_), before_, completeResult_, table);
}

// The balances break off between batches of their save; the norms, saved
// in one batch, at its commit.
INSTANTIATE_TEST_SUITE_P(Saves, ConnectionEndedTest,
                         ::testing::Values(HeldSave{"BF_S", "Сальдо денежных средств",
                                                    "; проверьте, работает ли сервер, и повторите перенос"},
                                           HeldSave{"BF_Norm", "Нормы амортизации",
                                                    " при подтверждении сохранения, и неизвестно, сохранены ли "
                                                    "изменения: проверьте таблицу BF_Norm"}),
                         [](const auto& param) { return std::string(param.param.table); });

// The program's backend is ended while a save of a run in one transaction
// (or a dry run) is held: the run stops with exit code 1, the reason names
// the lost connection, the last line and a box say that the transaction is
// gone with the connection and nothing of it was kept, the reconciliation
// says why it did not compare, and the database is as it was.
struct LostTransaction {
  const char* name;
  QString mode;
  QString ending;
  QString reconciliation;
};

void PrintTo(const LostTransaction& lost, std::ostream* out) { *out << lost.name; }

class ConnectionEndedInTransactionTest : public PostgresFaultTest,
                                         public ::testing::WithParamInterface<LostTransaction> {};

TEST_P(ConnectionEndedInTransactionTest, TellsThatNothingWasKept) {
  HeldRun held(InSchema(db_, kWholeMigration + QStringList{GetParam().mode}, application_), "BF_S");
  ASSERT_TRUE(held.WaitUntilHeld()) << held.Finish().Streams();
  const QStringList backends = Backends(db_, application_);
  ASSERT_EQ(backends.size(), 1);
  ASSERT_EQ(db_.Rows("SELECT pg_terminate_backend(" + backends[0] + ")"), QStringList{"true"});
  ASSERT_TRUE(WaitUntilGone(db_, application_));
  held.Release();

  const Outcome outcome = held.Finish();
  ASSERT_TRUE(outcome.ended) << "the program did not end";
  EXPECT_EQ(outcome.status, QProcess::NormalExit) << outcome.Streams();
  EXPECT_EQ(outcome.code, 1) << outcome.Streams();
  EXPECT_TRUE(outcome.errors.contains(
      "kormil: причина: Сохранение в BF_S: связь с сервером базы данных потеряна (сервер остановлен или соединение "
      "разорвано); проверьте, работает ли сервер, и повторите перенос"))
      << outcome.Streams();
  EXPECT_EQ(outcome.protocol.value(outcome.protocol.lastIndexOf(QRegularExpression("^\\*\\*\\* .*"))),
            "*** " + GetParam().ending)
      << outcome.Streams();
  EXPECT_EQ(outcome.errors.filter(kCaption + '\t').join('\n'), kCaption + "\t" +
                                                                 QString::number(GetParam().mode == "--atomic" ? 16 : 64) +
                                                                 "\t" + GetParam().ending)
      << outcome.Streams();
  EXPECT_TRUE(outcome.protocol.contains("Сверка не выполнена: " + GetParam().reconciliation)) << outcome.Streams();
  EXPECT_FALSE((outcome.protocol + outcome.errors).join('\n').contains("Нет подключения")) << outcome.Streams();
  EXPECT_EQ(Snapshot(db_), before_);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ConnectionEndedInTransactionTest,
    ::testing::Values(LostTransaction{"Atomic", "--atomic",
                                      "Перенос не удался: все его изменения отменены, база данных осталась как была. "
                                      "Связь с сервером базы данных потеряна, и транзакция переноса пропала вместе с "
                                      "соединением: из нее ничего не сохранено.",
                                      "перенос ничего не сохранил"},
                      LostTransaction{"DryRun", "--dry-run",
                                      "Проверка без записи нашла ошибки (они в протоколе). База данных не изменена. "
                                      "Связь с сервером базы данных потеряна, и транзакция проверки пропала вместе с "
                                      "соединением.",
                                      "проверка без записи прервана ошибкой базы данных"}),
    [](const auto& param) { return std::string(param.param.name); });

// A limit of the server's own ends the run: statement_timeout a save that
// a trigger makes wait, idle_in_transaction_session_timeout the connection
// of a run held inside a save. The reason names the limit and how to raise
// it for the program's user, the server's words after it; a run in one
// transaction keeps nothing, a run per table the tables saved before.
struct ServerLimit {
  const char* name;
  QString option;       // added to the server options of the program's session
  QStringList prepare;  // run in the test's schema first
  bool held;            // the run held inside the balances' save until the server ends its session
  QStringList choice;
  QString reason;  // "%1" stands for the user quoted
};

void PrintTo(const ServerLimit& limit, std::ostream* out) { *out << limit.name; }

class ServerLimitTest : public PostgresFaultTest, public ::testing::WithParamInterface<ServerLimit> {};

TEST_P(ServerLimitTest, EndsTheRunWithItsOwnReason) {
  const ServerLimit& limit = GetParam();
  db_.ExecAll(limit.prepare);
  Launch launch = InSchema(db_, kWholeMigration + limit.choice, application_);
  launch.environment.insert(QStringLiteral("PGOPTIONS"), launch.environment.value(QStringLiteral("PGOPTIONS")) + " -c " +
                                                             limit.option);
  Outcome outcome;
  if (limit.held) {
    HeldRun held(launch, "BF_S");
    ASSERT_TRUE(held.WaitUntilHeld()) << held.Finish().Streams();
    ASSERT_TRUE(WaitUntilGone(db_, application_));
    held.Release();
    outcome = held.Finish();
  } else {
    outcome = RunProgram(launch);
  }

  ASSERT_TRUE(outcome.ended) << "the program did not end";
  EXPECT_EQ(outcome.code, 1) << outcome.Streams();
  const QString user = QorSql::QuoteIdentifier(db_.Rows(QStringLiteral("SELECT current_user")).value(0));
  EXPECT_TRUE(outcome.errors.join('\n').contains(limit.reason.arg(user))) << outcome.Streams();
  if (limit.choice.contains("--atomic")) {
    EXPECT_EQ(Snapshot(db_), before_);
  } else {
    ExpectSavedUpTo(Snapshot(db_), before_, completeResult_, "BF_S");
  }
}

const QString kIdleInTransaction = QStringLiteral(
    "сервер базы данных закрыл соединение: транзакция переноса ждала следующего запроса, пока программа обрабатывала "
    "данные, дольше, чем позволяет параметр сервера idle_in_transaction_session_timeout (0.3 с); увеличьте "
    "idle_in_transaction_session_timeout для пользователя %1, под которым идет перенос (ALTER ROLE %1 SET "
    "idle_in_transaction_session_timeout = 0 снимает ограничение) и повторите перенос (terminating connection due to "
    "idle-in-transaction timeout)");

INSTANTIATE_TEST_SUITE_P(
    Limits, ServerLimitTest,
    ::testing::Values(
        ServerLimit{"StatementTimeout",
                    "statement_timeout=1000",
                    {"CREATE FUNCTION kormil_test_slow() RETURNS trigger LANGUAGE plpgsql AS "
                     "'BEGIN PERFORM pg_sleep(60); RETURN NULL; END'",
                     "CREATE TRIGGER slow BEFORE INSERT ON BF_S FOR EACH STATEMENT EXECUTE FUNCTION kormil_test_slow()"},
                    false,
                    {"--atomic"},
                    "сервер базы данных прервал запрос, который шел дольше, чем позволяет параметр сервера "
                    "statement_timeout (1 с); увеличьте statement_timeout для пользователя %1, под которым идет "
                    "перенос (ALTER ROLE %1 SET statement_timeout = 0 снимает ограничение), или выполните перенос, "
                    "когда сервер менее загружен (canceling statement due to statement timeout)"},
        ServerLimit{"IdleInTransactionAtomic", "idle_in_transaction_session_timeout=300", {}, true, {"--atomic"},
                    kIdleInTransaction},
        ServerLimit{"IdleInTransactionPerTable", "idle_in_transaction_session_timeout=300", {}, true, {},
                    kIdleInTransaction}),
    [](const auto& param) { return std::string(param.param.name); });

// ================================================================ 3. the disk fills

// The card file does not fit: with rollback journal the database file
// cannot grow, with write-ahead log (of 64 KiB pages) not one page fits
// beside the log's 32 KiB index. The reference books are moved before,
// without the limit.
class DiskFullTest : public SqliteFaultTest {};

TEST_P(DiskFullTest, SaveThatDoesNotFitChangesNothingAndSucceedsWithRoom) {
  Migrate(db_, {kReferenceBooks});
  Migrate(complete_, {kReferenceBooks, kCardFile});
  const TableSnapshot completeResult = Snapshot(complete_);
  const TableSnapshot before = Snapshot(db_);

  Launch limited(db_.DatabaseName(), kCardFile + QStringList{"--no-backup"});
  const qint64 size = QFileInfo(db_.DatabaseName()).size();
  ASSERT_EQ(size % 1024, 0);
  limited.fileLimitKiB = GetParam().journal == Journal::Wal ? 32 : static_cast<int>(size / 1024);
  ExpectSaveFailed(RunProgram(limited), "Местонахождение",
                   "Сохранение в BF_W: не удалось записать файл базы данных: на диске нет места, превышен "
                   "допустимый размер файла или диск неисправен; освободите место");
  ExpectIntact(db_.DatabaseName());
  EXPECT_EQ(Snapshot(db_), before);

  Migrate(db_, {kCardFile});
  ExpectComplete(Snapshot(db_), before, completeResult);
}

// A copy of the database that does not fit stops the command before it
// writes anything, and leaves no part of the copy behind.
TEST_P(DiskFullTest, BackupThatDoesNotFitStopsBeforeWriting) {
  Migrate(db_, {kReferenceBooks});
  const TableSnapshot before = Snapshot(db_);
  const QDir folder = QFileInfo(db_.DatabaseName()).dir();
  const QStringList files = folder.entryList(QDir::Files);

  Launch limited(db_.DatabaseName(), kCardFile);
  limited.fileLimitKiB = 32;
  const Outcome outcome = RunProgram(limited);

  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.code, 1) << outcome.Streams();
  EXPECT_TRUE(outcome.protocol.join("").isEmpty()) << outcome.Streams();
  EXPECT_TRUE(outcome.errors.join('\n').contains("Перенос не начат, в базе данных ничего не изменено.")) << outcome.Streams();
  EXPECT_TRUE(outcome.errors.join('\n').contains("не удалось сделать резервную копию")) << outcome.Streams();
  EXPECT_EQ(folder.entryList(QDir::Files), files);
  EXPECT_EQ(Snapshot(db_), before);
}

INSTANTIATE_TEST_SUITE_P(Journals, DiskFullTest,
                         ::testing::Values(kRollbackJournal, FileLayout{"Wal", Journal::Wal, 65536}), LayoutName);

// ================================================================ 4. locked by another program or session

// Another connection holds the write lock from before the program starts
// until it has given up: the first save fails after the busy timeout, and
// nothing changes; with the lock released the same run succeeds.
class LockedTest : public SqliteFaultTest {};

TEST_P(LockedTest, SaveGivesUpOnAWriterThatDoesNotFinish) {
  Migrate(complete_, {kWholeMigration});
  const TableSnapshot completeResult = Snapshot(complete_);
  const TableSnapshot before = Snapshot(db_);

  {
    const SqliteFile writer(db_.DatabaseName());
    writer.Exec("BEGIN IMMEDIATE");
    ExpectSaveFailed(RunProgram(Launch(db_.DatabaseName(), kWholeMigration)), "Объекты",
                     "Сохранение в BF_O: база данных занята другой программой, которая работает с ней, и за 5 с "
                     "не освободилась");
    writer.Exec("ROLLBACK");
  }
  ExpectIntact(db_.DatabaseName());
  EXPECT_EQ(Snapshot(db_), before);

  Migrate(db_, {kWholeMigration});
  ExpectComplete(Snapshot(db_), before, completeResult);
}

INSTANTIATE_TEST_SUITE_P(Journals, LockedTest, ::testing::Values(kRollbackJournal, kWriteAheadLog), LayoutName);

// How long the program waits for a lock in the cases below.
const QString kShortLockWait = QStringLiteral("300");
const QString kBusyFor = QStringLiteral("база данных занята другой программой, которая работает с ней, и за 0.3 с "
                                        "не освободилась");
const QString kNothingStarted = QStringLiteral("Перенос не начат, в базе данных ничего не изменено.");

// Another connection to the file keeps a transaction open while a run
// begins (the statements it runs), and what the run then does: with a
// rollback journal a reader stands in the way of any write, and a run in
// one transaction or a dry run gives up before its first step, a run per
// table at its first save, after the busy limit and with its reason; with a
// write-ahead log only a writer does, and a reader lets the run through.
struct OtherConnection {
  const char* name;
  FileLayout layout;
  std::vector<std::string> holds;
  QStringList choice;
  QString reason;  // empty: the run succeeds
};

void PrintTo(const OtherConnection& other, std::ostream* out) { *out << other.name; }

class HeldFileTest : public ::testing::TestWithParam<OtherConnection> {
 protected:
  void SetUp() override {
    REQUIRE_TEST_DATABASE(db_);
    REQUIRE_TEST_DATABASE(complete_);
    WriteDemo(db_, GetParam().layout);
    WriteDemo(complete_, GetParam().layout);
  }

  TestDatabase db_{TestEngineKind::Sqlite};
  TestDatabase complete_{TestEngineKind::Sqlite};
};

TEST_P(HeldFileTest, RunGivesUpAfterTheBusyLimitWithNothingKept) {
  const OtherConnection& other = GetParam();
  const TableSnapshot before = Snapshot(db_);
  Launch launch(db_.DatabaseName(), kWholeMigration + other.choice);
  launch.environment.insert(QStringLiteral("KORMIL_LOCK_TIMEOUT_MS"), kShortLockWait);
  Outcome outcome;
  {
    const SqliteFile holder(db_.DatabaseName());
    for (const std::string& statement : other.holds) holder.Exec(statement);
    outcome = RunProgram(launch);
    holder.Exec("ROLLBACK");
  }
  ExpectIntact(db_.DatabaseName());
  if (other.reason.isEmpty()) {
    ExpectSucceeded(outcome);
    ExpectSucceeded(RunProgram(Launch(complete_.DatabaseName(), kWholeMigration)));
    ExpectComplete(Snapshot(db_), before, Snapshot(complete_));
    return;
  }
  ASSERT_TRUE(outcome.ended) << "the program did not end";
  EXPECT_EQ(outcome.code, 1) << outcome.Streams();
  EXPECT_TRUE(outcome.errors.join('\n').contains(other.reason)) << outcome.Streams();
  if (other.choice.isEmpty())
    ExpectStoppedAtFailedSave(outcome.protocol, "Объекты");
  else
    EXPECT_TRUE(outcome.errors.join('\n').contains(kNothingStarted)) << outcome.Streams();
  EXPECT_EQ(Snapshot(db_), before);
}

const std::vector<std::string> kReader = {"BEGIN", "SELECT count(*) FROM BASFUND"};
const std::vector<std::string> kWriter = {"BEGIN IMMEDIATE"};
const QStringList kAtomic = {"--atomic"};
const QStringList kDryRun = {"--dry-run"};

INSTANTIATE_TEST_SUITE_P(
    Holders, HeldFileTest,
    ::testing::Values(OtherConnection{"RollbackReaderAtomic", kRollbackJournal, kReader, kAtomic,
                                      "Начало транзакции: " + kBusyFor},
                      OtherConnection{"RollbackReaderDryRun", kRollbackJournal, kReader, kDryRun,
                                      "Начало транзакции: " + kBusyFor},
                      OtherConnection{"RollbackReaderPerTable", kRollbackJournal, kReader, {},
                                      "Сохранение в BF_O: " + kBusyFor},
                      OtherConnection{"WalWriterDryRun", kWriteAheadLog, kWriter, kDryRun,
                                      "Начало транзакции: " + kBusyFor},
                      OtherConnection{"WalReaderAtomic", kWriteAheadLog, kReader, kAtomic, QString()}),
    [](const auto& param) { return std::string(param.param.name); });

// Another session of the server locks BF_S and never lets it go. Held from
// before the run, the count of the new tables waits for it up to the limit
// (short here) and the command stops with nothing written; taken while a
// run in one transaction is inside its first save, the step that reads
// BF_S gives up the same way and the whole run is undone. Either way the
// reason names the table and the session that holds it.
struct LockedTable {
  const char* name;
  QStringList choice;
  bool midRun;
  QString failure;  // what the reason begins with
  QString reconciled = QString();  // the reconciliation's line, where the run got that far
};

void PrintTo(const LockedTable& locked, std::ostream* out) { *out << locked.name; }

class LockedTableTest : public PostgresFaultTest, public ::testing::WithParamInterface<LockedTable> {
 protected:
  // Locks db_'s BF_S from complete_'s own session, under an application
  // name of its own; its server process.
  QString LockTheBalances() {
    complete_.Exec(QStringLiteral("SET application_name TO 'kormil-test-lock-holder'"));
    complete_.Exec(QStringLiteral("BEGIN"));
    complete_.Exec(QStringLiteral("LOCK TABLE %1.bf_s IN ACCESS EXCLUSIVE MODE").arg(QorSql::QuoteIdentifier(db_.Schema())));
    return complete_.Rows(QStringLiteral("SELECT pg_backend_pid()")).value(0);
  }
};

TEST_P(LockedTableTest, WaitEndsAfterTheLimitWithTheTableAndItsHolderNamed) {
  const LockedTable& locked = GetParam();
  Launch launch = InSchema(db_, kWholeMigration + locked.choice, application_);
  launch.environment.insert(QStringLiteral("KORMIL_LOCK_TIMEOUT_MS"), kShortLockWait);
  QString holder;
  Outcome outcome;
  if (locked.midRun) {
    HeldRun held(launch, "BF_O");
    ASSERT_TRUE(held.WaitUntilHeld()) << held.Finish().Streams();
    holder = LockTheBalances();
    held.Release();
    outcome = held.Finish();
  } else {
    holder = LockTheBalances();
    outcome = RunProgram(launch);
  }
  complete_.Exec(QStringLiteral("ROLLBACK"));

  ASSERT_TRUE(outcome.ended) << "the program did not end";
  EXPECT_EQ(outcome.code, 1) << outcome.Streams();
  const QString user = complete_.Rows(QStringLiteral("SELECT current_user")).value(0);
  EXPECT_TRUE(outcome.errors.join('\n').contains(
      locked.failure + "таблица bf_s занята другим сеансом (pid " + holder + ", пользователь " + user +
      ", программа kormil-test-lock-holder) и за 0.3 с не освободилась"))
      << outcome.Streams();
  // The transaction the failed wait aborted is not read again.
  if (!locked.reconciled.isEmpty()) {
    EXPECT_TRUE(outcome.protocol.contains(locked.reconciled)) << outcome.Streams();
  }
  EXPECT_FALSE((outcome.protocol + outcome.errors).join('\n').contains("current transaction is aborted"))
      << outcome.Streams();
  EXPECT_EQ(Snapshot(db_), before_);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LockedTableTest,
    ::testing::Values(LockedTable{"PerTable", {}, false, kNothingStarted + "\\n\\nПричина:\\nОшибка чтения: "},
                      LockedTable{"Atomic", {"--atomic"}, false, kNothingStarted + "\\n\\nПричина:\\nОшибка чтения: "},
                      LockedTable{"AtomicLockedMidRun", {"--atomic"}, true, "kormil: причина: Ошибка чтения: ",
                                  "Сверка не выполнена: перенос ничего не сохранил"}),
    [](const auto& param) { return std::string(param.param.name); });

// ================================================================ 5. killed during the backup copy

const QStringList kCopies = {"*.before-migration-*"};
const QStringList kUnfinishedCopies = {"*.backup-in-progress-*"};
// What the window's chooser of a database offers.
const QStringList kDatabaseFiles = {"*.db", "*.db3", "*.sqlite", "*.sqlite3"};

// 16 MiB more than the demo, so that the copy takes several steps of 1024
// pages.
void Pad(const QString& path) {
  const SqliteFile file(path);
  file.Exec("CREATE TABLE Padding (Chunk BLOB)");
  file.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 16) "
            "INSERT INTO Padding SELECT randomblob(1048576) FROM n");
}

// The copy has the tables of the reference and each of them with exactly
// its rows.
void ExpectSameTables(const QString& copy, const QString& reference) {
  try {
    const SqliteFile file(copy);
    file.Exec("ATTACH DATABASE ? AS reference", reference);
    const QStringList tables = file.Column("SELECT name FROM reference.sqlite_master WHERE type = 'table' ORDER BY name");
    ASSERT_GT(tables.size(), 8);
    EXPECT_EQ(file.Column("SELECT name FROM main.sqlite_master WHERE type = 'table' ORDER BY name"), tables);
    for (const QString& table : tables) {
      const std::string name = QorSql::QuoteIdentifier(table).toStdString();
      const std::string mine = "main." + name, theirs = "reference." + name;
      EXPECT_EQ(file.Column("SELECT count(*) FROM " + mine), file.Column("SELECT count(*) FROM " + theirs))
          << name;
      EXPECT_EQ(file.Column("SELECT count(*) FROM (SELECT * FROM " + mine + " EXCEPT SELECT * FROM " + theirs + ")"),
                QStringList{"0"})
          << name;
      EXPECT_EQ(file.Column("SELECT count(*) FROM (SELECT * FROM " + theirs + " EXCEPT SELECT * FROM " + mine + ")"),
                QStringList{"0"})
          << name;
    }
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
}

// Killed after the first step of the copy, halfway, and with the copy whole
// but not yet renamed: no file is ever under a copy's name, the database is
// unchanged, and only the killed run's temporary file is left (the run
// before removed the one before), by a name that neither the copies'
// pattern nor the chooser of databases matches, without a journal. The next
// run removes the last of them, says so, and makes a whole copy.
class KilledDuringBackupTest : public SqliteFaultTest {};

TEST_P(KilledDuringBackupTest, LeavesNoCopyUnderItsNameAndTheNextRunMakesAWholeOne) {
  Pad(db_.DatabaseName());
  const QTemporaryDir elsewhere;
  const QString reference = elsewhere.filePath(QStringLiteral("before.db"));
  SqliteFile(db_.DatabaseName()).Exec("VACUUM INTO ?", reference);
  const TableSnapshot before = Snapshot(db_);
  const QDir folder = QFileInfo(db_.DatabaseName()).dir();
  const QString databaseName = QFileInfo(db_.DatabaseName()).fileName();

  QString leftover;
  for (const char* point : {"1", "2048", "whole"}) {
    SCOPED_TRACE(point);
    HeldRun held(Launch(db_.DatabaseName(), kWholeMigration), BackupPoint{point});
    ASSERT_TRUE(held.WaitUntilHeld()) << held.Finish().Streams();
    leftover = held.Held();
    const Outcome killed = held.Kill();
    EXPECT_EQ(killed.status, QProcess::CrashExit);

    EXPECT_EQ(folder.entryList(kCopies, QDir::Files), QStringList{});
    EXPECT_EQ(QFileInfo(leftover).absolutePath(), folder.absolutePath());
    EXPECT_EQ(folder.entryList(kUnfinishedCopies, QDir::Files), QStringList{QFileInfo(leftover).fileName()});
    EXPECT_EQ(folder.entryList(kDatabaseFiles, QDir::Files), QStringList{databaseName});
    EXPECT_FALSE(QFileInfo::exists(leftover + "-journal"));
    EXPECT_EQ(Snapshot(db_), before);
  }

  const Outcome run = RunProgram(Launch(db_.DatabaseName(), kWholeMigration));
  ExpectSucceeded(run);
  EXPECT_EQ(folder.entryList(kUnfinishedCopies, QDir::Files), QStringList{});
  const QStringList copies = folder.entryList(kCopies, QDir::Files);
  ASSERT_EQ(copies.size(), 1) << copies.join(" / ").toStdString();
  const QString copy = folder.filePath(copies.first());
  EXPECT_TRUE(run.protocol.contains("Резервная копия: " + copy)) << run.Streams();
  EXPECT_TRUE(run.protocol.contains("Удалена неполная резервная копия, оставшаяся от прерванного запуска: " + leftover))
      << run.Streams();
  ExpectIntact(copy);
  ExpectSameTables(copy, reference);
}

INSTANTIATE_TEST_SUITE_P(Journals, KilledDuringBackupTest, ::testing::Values(kRollbackJournal, kWriteAheadLog),
                         LayoutName);

// Another program takes the database's exclusive lock while the copy is
// held after its first step, and keeps it: the copy's next step waits for
// it up to the limit (short here), and the command stops with its reason
// before its first write, leaving neither a copy nor its temporary file.
// (With a write-ahead log no writer stands in a reader's way.)
class BackupHeldByAWriterTest : public SqliteFaultTest {};

TEST_P(BackupHeldByAWriterTest, GivesUpAfterTheBusyLimitWithNothingWritten) {
  Pad(db_.DatabaseName());
  const TableSnapshot before = Snapshot(db_);
  const QDir folder = QFileInfo(db_.DatabaseName()).dir();
  Launch launch(db_.DatabaseName(), kWholeMigration);
  launch.environment.insert(QStringLiteral("KORMIL_LOCK_TIMEOUT_MS"), kShortLockWait);
  Outcome outcome;
  {
    HeldRun held(launch, BackupPoint{"1"});
    ASSERT_TRUE(held.WaitUntilHeld()) << held.Finish().Streams();
    const SqliteFile writer(db_.DatabaseName());
    writer.Exec("BEGIN EXCLUSIVE");
    held.Release();
    outcome = held.Finish();
    writer.Exec("ROLLBACK");
  }

  ASSERT_TRUE(outcome.ended) << "the program did not end";
  EXPECT_EQ(outcome.code, 1) << outcome.Streams();
  const QString errors = outcome.errors.join('\n');
  EXPECT_TRUE(errors.contains(kNothingStarted + "\\n\\nПричина:\\nне удалось сделать резервную копию: "))
      << outcome.Streams();
  EXPECT_TRUE(errors.contains(kBusyFor)) << outcome.Streams();
  EXPECT_TRUE(outcome.protocol.join("").isEmpty()) << outcome.Streams();
  EXPECT_EQ(folder.entryList(kCopies + kUnfinishedCopies, QDir::Files), QStringList{});
  ExpectIntact(db_.DatabaseName());
  EXPECT_EQ(Snapshot(db_), before);
}

INSTANTIATE_TEST_SUITE_P(Journals, BackupHeldByAWriterTest, ::testing::Values(kRollbackJournal), LayoutName);

// ================================================================ 6. stopped by a signal

// The signal, and whether the run is one transaction.
struct SignalStop {
  const char* name;
  int signal;
  bool atomic;
};

void PrintTo(const SignalStop& stop, std::ostream* out) { *out << stop.name; }

const SignalStop kSignalStops[] = {{"SigintTableByTable", SIGINT, false}, {"SigtermInOneTransaction", SIGTERM, true}};

QStringList StoppedRun(const SignalStop& stop, const QString& report) {
  return kWholeMigration + QStringList{"--report", report} + (stop.atomic ? QStringList{"--atomic"} : QStringList());
}

// A run the signal stopped inside a save ended by itself with 128 and the
// signal's number: its protocol ends with the stop's line (the report
// follows it on standard output), standard error says the signal stopped
// it, and the report is written and says so.
void ExpectStoppedBySignal(const Outcome& outcome, const SignalStop& stop, const QString& report) {
  ASSERT_TRUE(outcome.ended) << "the program did not end";
  EXPECT_EQ(outcome.status, QProcess::NormalExit) << outcome.Streams();
  EXPECT_EQ(outcome.code, 128 + stop.signal) << outcome.Streams();
  qsizetype last = -1;
  for (qsizetype i = 0; i < outcome.protocol.size(); ++i)
    if (outcome.protocol[i].startsWith("*")) last = i;
  ASSERT_GE(last, 0) << outcome.Streams();
  EXPECT_TRUE(outcome.protocol[last].startsWith("*** Перенос прерван пользователем ")) << outcome.Streams();
  EXPECT_TRUE(outcome.protocol.contains("** Сальдо денежных средств")) << outcome.Streams();
  EXPECT_FALSE(outcome.protocol.contains("** Сальдо денежных средств - ok")) << outcome.Streams();
  const QString signal = stop.signal == SIGINT ? "SIGINT" : "SIGTERM";
  EXPECT_TRUE(outcome.errors.contains("kormil: перенос прерван по сигналу " + signal)) << outcome.Streams();
  EXPECT_FALSE(outcome.errors.contains(kExitLine)) << outcome.Streams();
  QFile file(report);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << report.toStdString();
  const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
  EXPECT_TRUE(written.value("stopped").toBool()) << outcome.Streams();
  EXPECT_FALSE(written.value("succeeded").toBool(true));
  EXPECT_EQ(written.value("kept").toBool(), !stop.atomic);
}

// SQLite: the balances' save held, the signal sent, the save let go: the
// run ends there; table by table the tables saved before are whole and
// the balances as they were, in one transaction every table as it was.
class SqliteSignalStopTest : public ::testing::TestWithParam<SignalStop> {
 protected:
  void SetUp() override {
    REQUIRE_TEST_DATABASE(db_);
    REQUIRE_TEST_DATABASE(complete_);
    WriteDemo(db_, kRollbackJournal);
    WriteDemo(complete_, kRollbackJournal);
  }

  QTemporaryDir dir_;
  TestDatabase db_{TestEngineKind::Sqlite};
  TestDatabase complete_{TestEngineKind::Sqlite};
};

TEST_P(SqliteSignalStopTest, InsideTheHeldSaveRollsItBackAndEndsWithTheSignalsCode) {
  ExpectSucceeded(RunProgram(Launch(complete_.DatabaseName(), kWholeMigration)));
  const TableSnapshot completeResult = Snapshot(complete_);
  const TableSnapshot before = Snapshot(db_);
  const QString report = dir_.filePath("report.json");

  HeldRun held(Launch(db_.DatabaseName(), StoppedRun(GetParam(), report)), "BF_S");
  ASSERT_TRUE(held.WaitUntilHeld()) << held.Finish().Streams();
  held.Signal(GetParam().signal);
  held.Release();

  ExpectStoppedBySignal(held.Finish(), GetParam(), report);
  ExpectIntact(db_.DatabaseName());
  if (GetParam().atomic)
    EXPECT_EQ(Snapshot(db_), before);
  else
    ExpectSavedUpTo(Snapshot(db_), before, completeResult, "BF_S");
}

INSTANTIATE_TEST_SUITE_P(Signals, SqliteSignalStopTest, ::testing::ValuesIn(kSignalStops),
                         [](const auto& param) { return std::string(param.param.name); });

// A second signal ends the program at once, still held inside its save,
// with the code of the signal; the save's journal undoes what it wrote.
TEST_F(SqliteSignalStopTest, ASecondSignalEndsTheProgramAtOnce) {
  ExpectSucceeded(RunProgram(Launch(complete_.DatabaseName(), kWholeMigration)));
  const TableSnapshot completeResult = Snapshot(complete_);
  const TableSnapshot before = Snapshot(db_);

  HeldRun held(Launch(db_.DatabaseName(), kWholeMigration), "BF_S");
  ASSERT_TRUE(held.WaitUntilHeld()) << held.Finish().Streams();
  held.Signal(SIGINT);

  const Outcome ended = held.SignalUntilEnded(SIGINT);  // never let go
  ASSERT_TRUE(ended.ended) << "the program did not end";
  EXPECT_EQ(ended.status, QProcess::NormalExit) << ended.Streams();
  EXPECT_EQ(ended.code, 128 + SIGINT) << ended.Streams();
  // Ended inside the held save, not by the stop the first signal asked.
  EXPECT_FALSE(ended.protocol.join('\n').contains("Перенос прерван пользователем")) << ended.Streams();
  ExpectIntact(db_.DatabaseName());
  ExpectSavedUpTo(Snapshot(db_), before, completeResult, "BF_S");
}

// PostgreSQL: the same inside the balances' save, which is a COPY; the
// program's connection is gone once it has ended.
class PostgresSignalStopTest : public PostgresFaultTest, public ::testing::WithParamInterface<SignalStop> {};

TEST_P(PostgresSignalStopTest, InsideTheHeldSaveRollsItBackAndEndsWithTheSignalsCode) {
  const QString report = dir_.filePath("report.json");
  HeldRun held(InSchema(db_, StoppedRun(GetParam(), report), application_), "BF_S");
  ASSERT_TRUE(held.WaitUntilHeld()) << held.Finish().Streams();
  held.Signal(GetParam().signal);
  held.Release();

  ExpectStoppedBySignal(held.Finish(), GetParam(), report);
  ASSERT_TRUE(WaitUntilGone(db_, application_));
  if (GetParam().atomic)
    EXPECT_EQ(Snapshot(db_), before_);
  else
    ExpectSavedUpTo(Snapshot(db_), before_, completeResult_, "BF_S");
}

INSTANTIATE_TEST_SUITE_P(Signals, PostgresSignalStopTest, ::testing::ValuesIn(kSignalStops),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
