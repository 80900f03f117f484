// Times the card-file run on demo databases as a real installation may hold
// them (record keys in no order, no index but the primary keys) against the
// engine's own INSERT ... SELECT of the three card queries, measured in the
// same run.
//
//   bench_cardfile [--objects N] [--years N] [--ordered-keys]
//       SQLite, at the size and at twice it: the run, the engine's copy, the
//       queries alone, and the run as the window's and as a batch run's
//       command with its protocol and verification
//   bench_cardfile --scales 1,2,5,10 [--objects N] [--years N]
//       SQLite, the run at these multiples of the size
//   bench_cardfile --run FILE [--silent]
//       one run on a copy of FILE, nothing else (for a profiler); silent,
//       told no progress, with the time of each phase
//   bench_cardfile --command FILE
//       the window's and a batch run's command, each on a copy of FILE, beside
//       a bare run
//   bench_cardfile --postgres [--objects N]
//       PostgreSQL from KORMIL_TEST_PG: the run, the server's copy and the
//       queries alone
//
// The default size, 17,600 objects over 5 years, is about a million card
// records. The PostgreSQL run copies a demo database of the given size into a
// schema of its own, dropped at the end.
#include "bench/PostgresCopy.h"
#include "bench/ProcessFigures.h"
#include "app/ConsoleHost.h"
#include "app/Kormilm2.h"
#include "data/MessageBox.h"
#include "data/store/VectorState.h"
#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorTable.h"
#include "schema/SchemaSql.h"
#include "schema/DemoDatabase.h"
#include "transfer/ExecuteCommand.h"
#include "transfer/Kormilc2.h"
#include "transfer/cardfile/CardFileRead.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: bench_cardfile [--objects N] [--years N] [--ordered-keys]\n"
    "       bench_cardfile --scales 1,2,5,10 [--objects N] [--years N]\n"
    "       bench_cardfile --run FILE [--silent]\n"
    "       bench_cardfile --command FILE\n"
    "       bench_cardfile --postgres [--objects N]   (the server from KORMIL_TEST_PG)\n";

const char* const kCopies[] = {
    "INSERT INTO BF_W (ID, Obj_ID, Date_begin, Obj_Num, Depo_ID, Pers_ID, Acc_ID) "
    "SELECT W.UK, W.UC, W.Dch, B.OwnNum, W.Dep, W.Fioid, W.Bal "
    "FROM BASFSUM AS W INNER JOIN BASFUND AS B ON W.UC = B.UC ORDER BY W.UC, W.Dch",
    "INSERT INTO BF_H (ID, Obj_ID, Date_begin, Norm_ID, Norm_Code, Norm, Norm_Type) "
    "SELECT W.UK, W.UC, W.Dch, W.NACode, I.WCipher, I.WValue, I.WType "
    "FROM (BASFSUM AS W INNER JOIN BASFUND AS B ON W.UC = B.UC) LEFT JOIN INFONA AS I ON W.NACode = I.NACode "
    "ORDER BY W.UC, W.Dch",
    "INSERT INTO BF_S (ID, Obj_ID, Date_S, Cost_begin, SumT_begin, SumM, Cost_end, SumT_end, rec_Lock) "
    "SELECT S.UK, S.UC, S.Dch, S.BalCost, S.SumT-S.SumM, S.SumM, S.BalCost, S.SumT, '1' "
    "FROM BASFSUM AS S INNER JOIN BASFUND AS B ON S.UC = B.UC ORDER BY S.UC, S.Dch",
};

void ExecOrSay(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
}

// Makes a demo database look like one kept for years: the card records'
// keys in no order (a bijection of the record number, so that they stay
// unique) and no index but the primary keys.
void ScatterKeys(const QString& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
  ExecOrSay(db, "PRAGMA journal_mode=OFF");
  ExecOrSay(db, "PRAGMA synchronous=OFF");
  ExecOrSay(db, "PRAGMA cache_size=-1048576");
  ExecOrSay(db, "DROP INDEX IF EXISTS BASFSUM_UC_Dch");
  ExecOrSay(db, "UPDATE BASFSUM SET UK = 'R' || printf('%010d', (rowid * 2654435761) % 4294967296)");
  sqlite3_close(db);
}

// Writes a demo database of the given size, its keys scattered unless asked
// not to; gives its card records.
qint64 WriteDatabase(const QString& path, const DemoOptions& options, bool scattered) {
  const qint64 records = DemoDatabase::Write(path, options).Rows(QStringLiteral("BASFSUM"));
  if (scattered) ScatterKeys(path);
  return records;
}

// The engine's copy, at its defaults or with what the program's own
// connection sets (helper threads for sorting).
double EngineCopySeconds(const QString& path, bool asTheProgram = false) {
  ClearUpperVectorState();  // SQLite's own copy at its best, as outside a window
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (asTheProgram) ExecOrSay(db, "PRAGMA threads = 4");
  QElapsedTimer timer;
  timer.start();
  ExecOrSay(db, "BEGIN IMMEDIATE");
  for (const char* copy : kCopies) ExecOrSay(db, copy);
  ExecOrSay(db, "COMMIT");
  const double seconds = Seconds(timer);
  sqlite3_close(db);
  return seconds;
}

// The floor of the card-file job, in two parts. Reading: one ordered query
// of the card records with what the three transfers take of their object
// and norm, every value read, the engine sorting with helper threads as the
// program's connection has it. Writing: the engine's own INSERT ... SELECT
// of the final rows of a migrated database into empty copies of the three
// targets (their own definitions, keys and all), in one transaction.
const char* const kFloorRead =
    "SELECT S.UK, S.UC, S.Dch, S.Dep, S.Fioid, S.Bal, S.NACode, S.SumT, S.SumM, S.BalCost, "
    "B.OwnNum, B.DDInp, B.DDOut, I.WType, I.WValue, I.WCipher, I.SCipher "
    "FROM BASFSUM AS S INNER JOIN BASFUND AS B ON S.UC = B.UC LEFT JOIN INFONA AS I ON S.NACode = I.NACode "
    "ORDER BY S.UC, S.Dch";

double FloorReadSeconds(const QString& path) {
  ClearUpperVectorState();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  ExecOrSay(db, "PRAGMA threads = 4");
  QElapsedTimer timer;
  timer.start();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, kFloorRead, -1, &statement, nullptr) != SQLITE_OK) std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
  double sink = 0;
  while (sqlite3_step(statement) == SQLITE_ROW)
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      switch (sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER: sink += static_cast<double>(sqlite3_column_int64(statement, c)); break;
        case SQLITE_FLOAT: sink += sqlite3_column_double(statement, c); break;
        case SQLITE_TEXT: sink += sqlite3_column_bytes(statement, c); break;
        default: break;
      }
    }
  sqlite3_finalize(statement);
  const double seconds = Seconds(timer);
  sqlite3_close(db);
  if (sink == 0.5) std::printf(" ");  // the values are used
  return seconds;
}

double FloorWriteSeconds(const QString& migrated) {
  ClearUpperVectorState();
  sqlite3* db = nullptr;
  sqlite3_open_v2(migrated.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::vector<std::string> copies;
  for (const char* table : {"BF_W", "BF_H", "BF_S"}) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, table, -1, SQLITE_STATIC);
    if (sqlite3_step(statement) == SQLITE_ROW) {
      std::string definition = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      const std::string floor = std::string("floor_") + table;
      definition.replace(definition.find(table), std::strlen(table), floor);
      ExecOrSay(db, definition.c_str());
      copies.push_back("INSERT INTO " + floor + " SELECT * FROM " + table);
    }
    sqlite3_finalize(statement);
  }
  QElapsedTimer timer;
  timer.start();
  ExecOrSay(db, "BEGIN IMMEDIATE");
  for (const std::string& copy : copies) ExecOrSay(db, copy.c_str());
  ExecOrSay(db, "COMMIT");
  const double seconds = Seconds(timer);
  sqlite3_close(db);
  return seconds;
}

// The three card queries of the copy alone, stepped through to their last
// row without reading a value: what reading costs the engine before anything
// is written.
double QueriesOnlySeconds(const QString& path, bool asTheProgram = false) {
  ClearUpperVectorState();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (asTheProgram) ExecOrSay(db, "PRAGMA threads = 4");
  QElapsedTimer timer;
  timer.start();
  for (const char* copy : kCopies) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, std::strstr(copy, "SELECT"), -1, &statement, nullptr) != SQLITE_OK)
      std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    while (sqlite3_step(statement) == SQLITE_ROW) {
    }
    sqlite3_finalize(statement);
  }
  const double seconds = Seconds(timer);
  sqlite3_close(db);
  return seconds;
}

// What one measured run took. The peak is the resident memory it added to
// what the process held when it started, after the allocator had given back
// what it kept from earlier runs.
struct RunFigures {
  double seconds = 0;
  double cpu = 0;  // the program's user and system time
  long long peak = 0;
  qint64 records = 0;
  double BytesPerRecord() const { return static_cast<double>(peak) / static_cast<double>(records); }
  double RecordsPerSecond() const { return static_cast<double>(records) / seconds; }
};

class Measurement {
 public:
  explicit Measurement(qint64 records) : records_(records) {
    malloc_trim(0);
    before_ = ResidentBytes();
    ResetPeak();
    cpuBefore_ = ProcessorSeconds();
    timer_.start();
  }
  long long Base() const { return before_; }
  RunFigures Figures() const {
    return RunFigures{Seconds(timer_), ProcessorSeconds() - cpuBefore_, PeakBytes() - before_, records_};
  }

 private:
  qint64 records_;
  long long before_ = 0;
  double cpuBefore_ = 0;
  QElapsedTimer timer_;
};

// A host told no progress at all: what telling it costs shows against it.
// It only notes when each phase begins, to tell where a step's time goes.
class SilentHost : public ConsoleHost {
 public:
  using ConsoleHost::ConsoleHost;
  void SetProgressMax(int) override { Begin("pass"); }
  void AddProgress(int) override {}
  void BeginPhase(ProgressPhase phase, TransferStep, const QString& table) override {
    Begin((phase == ProgressPhase::Loading ? "load " : phase == ProgressPhase::Saving ? "save " : "pass ") +
          table.toStdString());
  }
  void PhaseProgress(uint64_t, uint64_t) override {}
  void SortingBegins(uint64_t) override {
    resumed_ = phases_.empty() ? std::string() : phases_.back().name;
    Begin("sort");
  }
  void SortingEnds() override { Begin(resumed_); }
  void ShowReconciliation(const ReconcileResult&) override {}

  // The highest peak of all phases so far (each phase starts the
  // process's peak again).
  long long HighestPeak() { Begin(std::string()); return highest_; }

  // The phases since the last call, with their times and the resident
  // memory at their peak above base bytes, per record, in one line.
  std::string TakePhases(long long base, qint64 records) {
    Begin(std::string());
    std::string line;
    for (const Phase& phase : phases_)
      if (!phase.name.empty() && phase.seconds >= 0.005)
        line += phase.name + ' ' + QString::number(phase.seconds, 'f', 2).toStdString() + " (" +
                QString::number(static_cast<double>(phase.peak - base) / static_cast<double>(records), 'f', 0)
                    .toStdString() +
                " B, tables " +
                QString::number(static_cast<double>(phase.tables) / static_cast<double>(records), 'f', 0)
                    .toStdString() +
                " B), ";
    phases_.clear();
    return line.empty() ? line : line.substr(0, line.size() - 2);
  }

 private:
  struct Phase {
    std::string name;
    double seconds = 0;
    long long peak = 0;
    size_t tables = 0;  // what the two tables hold at the phase's end
  };
  void Begin(const std::string& name) {
    if (!phases_.empty()) {
      phases_.back().seconds = Seconds(timer_);
      phases_.back().peak = PeakBytes();
      for (TqorTable* table : {&SourceTable(), &TargetTable()})
        if (table->Active()) phases_.back().tables += table->BytesUsed();
      highest_ = std::max(highest_, phases_.back().peak);
    }
    ResetPeak();
    phases_.push_back({name});
    timer_.start();
  }

  std::vector<Phase> phases_;
  long long highest_ = 0;
  std::string resumed_;
  QElapsedTimer timer_;
};

// The host of a batch run, but for the table of the verification it prints
// on standard output.
class BatchHost : public ConsoleHost {
 public:
  using ConsoleHost::ConsoleHost;
  void ShowReconciliation(const ReconcileResult&) override {}
};

// The three card-file steps alone, run by the commander in the window
// (its gauge and progress line told everything) or by a silent host, with
// no protocol, checks or verification; the figures of each step printed.
RunFigures BareRun(std::unique_ptr<TqorEngine> engine, qint64 records, bool silent, bool printSteps = true) {
  TqorDatabase connection;
  connection.SetEngine(std::move(engine));
  qorDB = &connection;
  TFormkormil form;
  form.CheckObjs->setChecked(true);
  TransferOptions options;
  options.cardFile = true;
  SilentHost quiet(options, nullptr);
  TransferHost& host = silent ? static_cast<TransferHost&>(quiet) : form;
  CkormilCommander commander;
  const Measurement whole(records);
  connection.Connect();
  bool ok = true;
  // The steps read the card file once, as the card-file run has them do.
  std::optional<CardFileRead> read(std::in_place, connection);
  const std::pair<const char*, bool (CkormilCommander::*)(TransferHost&)> steps[] = {
      {"locations", &CkormilCommander::TransferLocations},
      {"norm history", &CkormilCommander::TransferNormHistory},
      {"balances", &CkormilCommander::TransferBalances}};
  for (const auto& [name, step] : steps) {
    QElapsedTimer stepTimer;
    stepTimer.start();
    ok = (commander.*step)(host) && ok;
    if (!printSteps) continue;
    std::printf("    %-13s %6.2f s", name, Seconds(stepTimer));
    if (silent) std::printf(": %s", quiet.TakePhases(whole.Base(), records).c_str());
    std::printf("\n");
  }
  read.reset();
  RunFigures figures = whole.Figures();
  if (silent) figures.peak = std::max(figures.peak, quiet.HighestPeak() - whole.Base());
  connection.Disconnect();
  qorDB = nullptr;
  if (!ok || commander.Error != teNoError) std::fprintf(stderr, "card-file run failed: %d\n", commander.Error);
  return figures;
}

// The whole Execute command of the card file, with its protocol, checks and
// verification, as the window or a batch run gives it.
struct CommandFigures {
  RunFigures whole;
  double steps = 0;         // the three steps' own time, as the report tells it
  double verification = 0;  // the reconciliation after them
};

CommandFigures CommandRun(std::unique_ptr<TqorEngine> engine, qint64 records, bool window) {
  TqorDatabase connection;
  connection.SetEngine(std::move(engine));
  qorDB = &connection;
  TransferOptions options;
  options.cardFile = true;
  options.protocol = true;
  options.backup = true;  // as both hosts take it unless told not to
  std::FILE* protocol = std::fopen("/dev/null", "w");
  BatchHost console(options, protocol);
  TFormkormil form;
  form.CheckInfo->setChecked(false);
  form.CheckObjs->setChecked(true);
  form.CheckLog->setChecked(true);
  CommandFigures figures;
  const Measurement whole(records);
  CommandOutcome outcome;
  if (window) {
    form.ButtonDOClick();
    outcome = form.LastCommand();
  } else {
    CkormilCommander commander;
    outcome = ExecuteCommand(console).Run(commander);
  }
  figures.whole = whole.Figures();
  std::fclose(protocol);
  qorDB = nullptr;
  if (!outcome.Succeeded()) std::fprintf(stderr, "card-file command failed: %d\n", outcome.error);
  for (const StepReport& step : outcome.report.steps) figures.steps += step.seconds;
  figures.verification = outcome.reconciliation.seconds;
  return figures;
}

void PrintRun(const char* what, const RunFigures& run) {
  std::printf("  %s %.2f s (CPU %.2f s), %.0f records/s, peak RSS %.1f bytes/record\n", what, run.seconds, run.cpu,
              run.RecordsPerSecond(), run.BytesPerRecord());
}

void PrintCommand(const char* what, const CommandFigures& command, const RunFigures& bare) {
  std::printf("  %s: its steps %.2f s (%.2f of the bare run), verification %.2f s, checks, backup, report and "
              "protocol file %.2f s, whole command %.2f s, peak RSS %.1f bytes/record\n",
              what, command.steps, command.steps / bare.seconds, command.verification,
              command.whole.seconds - command.steps - command.verification, command.whole.seconds,
              command.whole.BytesPerRecord());
}

// The run at one size beside the engine's copy, the queries alone and the
// other hosts; gives the run's figures.
RunFigures CompareAtSize(const QTemporaryDir& dir, const DemoOptions& options, bool scattered, bool hosts) {
  const QString path = dir.filePath(QStringLiteral("bench-%1.db").arg(options.objects));
  const qint64 records = WriteDatabase(path, options, scattered);
  const QStringList copies = {QStringLiteral("copy"), QStringLiteral("copy-threads"), QStringLiteral("silent"),
                              QStringLiteral("window"), QStringLiteral("batch")};
  for (const QString& name : copies) QFile::copy(path, dir.filePath(name + QStringLiteral(".db")));
  std::printf("%lld card records (%d objects, %s):\n", static_cast<long long>(records), options.objects,
              scattered ? "record keys in no order, no index but the primary keys" : "the demo's keys and index");
  const RunFigures run = BareRun(MakeEngine(path), records, false);
  const double copy = EngineCopySeconds(dir.filePath(QStringLiteral("copy.db")));
  const double queries = QueriesOnlySeconds(path);
  PrintRun("card-file run in the window:", run);
  std::printf("  engine's own copy of the three card queries %.2f s; ratio %.2f\n", copy, run.seconds / copy);
  if (hosts) {
    const double threaded = EngineCopySeconds(dir.filePath(QStringLiteral("copy-threads.db")), true);
    std::printf("  the same copy sorting with helper threads, as the program does: %.2f s; ratio %.2f\n", threaded,
                run.seconds / threaded);
  }
  std::printf("  the three card queries alone, no value read: %.2f s (%.2f of the copy)\n", queries, queries / copy);
  if (hosts) {
    const RunFigures silent = BareRun(MakeEngine(dir.filePath(QStringLiteral("silent.db"))), records, true);
    std::printf("  the same run told no progress at all: %.2f s (%.2f of the window's)\n", silent.seconds,
                silent.seconds / run.seconds);
    const CommandFigures window = CommandRun(MakeEngine(dir.filePath(QStringLiteral("window.db"))), records, true);
    const CommandFigures batch = CommandRun(MakeEngine(dir.filePath(QStringLiteral("batch.db"))), records, false);
    PrintCommand("the window's command", window, run);
    PrintCommand("a batch run's command", batch, run);
    const double read = FloorReadSeconds(path);
    const double write = FloorWriteSeconds(dir.filePath(QStringLiteral("silent.db")));
    const double floor = read + write;
    std::printf("  floor of the job: one ordered read of every value %.2f s + the engine's INSERT ... SELECT of the "
                "final rows %.2f s = %.2f s\n",
                read, write, floor);
    std::printf("  to the floor: the bare run %.2f, the window's whole command %.2f, a batch run's %.2f\n",
                silent.seconds / floor, window.whole.seconds / floor, batch.whole.seconds / floor);
  }
  for (const QString& name : copies) QFile::remove(dir.filePath(name + QStringLiteral(".db")));
  QFile::remove(path);
  return run;
}

int CompareSizes(const DemoOptions& options, bool scattered) {
  QTemporaryDir dir;
  const RunFigures once = CompareAtSize(dir, options, scattered, true);
  DemoOptions twice = options;
  twice.objects *= 2;
  const RunFigures doubled = CompareAtSize(dir, twice, scattered, false);
  std::printf("twice the records: %.2f times the time\n", doubled.seconds / once.seconds);
  return 0;
}

// The run alone at multiples of the size, each database written, run and
// removed before the next. The first size, against which the others are
// told, is run three times and its best time taken, so that one slow run of
// a noisy machine does not make every other size look fast.
int CompareScales(const DemoOptions& options, const QStringList& multiples) {
  QTemporaryDir dir;
  std::optional<RunFigures> first;
  double firstQueries = 0;
  int firstMultiple = 1;
  for (const QString& text : multiples) {
    const int multiple = text.toInt();
    if (multiple <= 0) continue;
    DemoOptions scaled = options;
    scaled.objects *= multiple;
    const QString path = dir.filePath(QStringLiteral("scale.db"));
    const QString copy = dir.filePath(QStringLiteral("scale-run.db"));
    const qint64 records = WriteDatabase(path, scaled, true);
    std::printf("x%d, %lld card records:\n", multiple, static_cast<long long>(records));
    std::optional<RunFigures> run;
    double queries = 0;
    for (int attempt = 0; attempt < (first ? 1 : 3); ++attempt) {
      QFile::remove(copy);
      QFile::copy(path, copy);
      const RunFigures figures = BareRun(MakeEngine(copy), records, false);
      const double stepped = QueriesOnlySeconds(path, true);
      if (!run || figures.seconds < run->seconds) run = figures;
      if (queries == 0 || stepped < queries) queries = stepped;
    }
    QFile::remove(copy);
    QFile::remove(path);
    if (!first) first = run, firstQueries = queries, firstMultiple = multiple;
    std::printf("  %.2f s (CPU %.2f s), %.0f records/s, peak RSS %.0f MB, %.1f bytes/record; %.2f times the time "
                "of x%d\n",
                run->seconds, run->cpu, run->RecordsPerSecond(), static_cast<double>(run->peak) / 1e6,
                run->BytesPerRecord(), run->seconds / first->seconds, firstMultiple);
    std::printf("  the three card queries alone, sorted as the program's connection sorts: %.2f s, %.2f times "
                "those of x%d\n",
                queries, queries / firstQueries, firstMultiple);
  }
  return 0;
}

qint64 CardRecords(const QString& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM BASFSUM", -1, &count, nullptr);
  const qint64 records = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : 1;
  sqlite3_finalize(count);
  sqlite3_close(db);
  return records;
}

int RunOnce(const QString& file, bool silent) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("run.db"));
  if (!QFile::copy(file, path)) {
    std::fprintf(stderr, "cannot copy %s\n", qPrintable(file));
    return 1;
  }
  const qint64 records = CardRecords(path);
  PrintRun(silent ? "card-file run told no progress:" : "card-file run in the window:",
           BareRun(MakeEngine(path), records, silent));
  return 0;
}

int CommandsOnce(const QString& file) {
  QTemporaryDir dir;
  const QString run = dir.filePath(QStringLiteral("run.db"));
  const QString window = dir.filePath(QStringLiteral("window.db"));
  const QString batch = dir.filePath(QStringLiteral("batch.db"));
  for (const QString& copy : {run, window, batch})
    if (!QFile::copy(file, copy)) {
      std::fprintf(stderr, "cannot copy %s\n", qPrintable(file));
      return 1;
    }
  const qint64 records = CardRecords(file);
  const RunFigures bare = BareRun(MakeEngine(run), records, false);
  PrintRun("card-file run in the window:", bare);
  PrintCommand("the window's command", CommandRun(MakeEngine(window), records, true), bare);
  PrintCommand("a batch run's command", CommandRun(MakeEngine(batch), records, false), bare);
  return 0;
}

// The server's own running of the three card queries, every row made and
// sorted but none sent: the part of a run that is the server's whatever the
// program does.
double QueriesAloneSeconds(PostgresCopy& copy) {
  QElapsedTimer timer;
  timer.start();
  for (const char* statement : kCopies) {
    const QString sql = QString::fromLatin1(statement);
    copy.Exec(QStringLiteral("EXPLAIN (ANALYZE, TIMING OFF) ") + sql.mid(sql.indexOf(QStringLiteral("SELECT "))));
  }
  return Seconds(timer);
}

double EngineCopySeconds(PostgresCopy& copy) {
  copy.EmptyTargets();
  QElapsedTimer timer;
  timer.start();
  copy.Exec(QStringLiteral("BEGIN"));
  for (const char* statement : kCopies) copy.Exec(QString::fromLatin1(statement));
  copy.Exec(QStringLiteral("COMMIT"));
  return Seconds(timer);
}

// The floor on the server: the one ordered read of every value the
// transfers take, into the program's typed store through its engine (COPY in
// binary form, the fastest way a client has), and the server's own
// INSERT ... SELECT of the final rows into empty copies of the targets (with
// their keys), in one transaction.
double FloorReadSeconds(PostgresCopy& copy) {
  const std::unique_ptr<TqorEngine> engine = copy.Engine();
  engine->Connect();
  QorRowSet rows;
  QElapsedTimer timer;
  timer.start();
  engine->Select(QString::fromLatin1(kFloorRead), rows);
  return Seconds(timer);
}

double FloorWriteSeconds(PostgresCopy& copy) {
  const char* const tables[] = {"bf_w", "bf_h", "bf_s"};
  for (const char* table : tables)
    copy.Exec(QStringLiteral("CREATE TABLE floor_%1 (LIKE %1 INCLUDING ALL)").arg(QLatin1String(table)));
  QElapsedTimer timer;
  timer.start();
  copy.Exec(QStringLiteral("BEGIN"));
  for (const char* table : tables)
    copy.Exec(QStringLiteral("INSERT INTO floor_%1 SELECT * FROM %1").arg(QLatin1String(table)));
  copy.Exec(QStringLiteral("COMMIT"));
  const double seconds = Seconds(timer);
  for (const char* table : tables) copy.Exec(QStringLiteral("DROP TABLE floor_%1").arg(QLatin1String(table)));
  return seconds;
}

int RunPostgres(const DemoOptions& options) {
  const QString uri = qEnvironmentVariable("KORMIL_TEST_PG");
  if (uri.isEmpty()) {
    std::fprintf(stderr, "KORMIL_TEST_PG names no PostgreSQL server\n");
    return 1;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bench.db"));
  const qint64 records = WriteDatabase(path, options, true);
  PostgresCopy copy(uri, path);
  std::printf("PostgreSQL, %lld card records (record keys in no order, no index but the primary keys):\n",
              static_cast<long long>(records));
  const RunFigures run = BareRun(copy.Engine(), records, false);
  PrintRun("card-file run in the window:", run);
  copy.EmptyTargets();
  const RunFigures silent = BareRun(copy.Engine(), records, true);
  PrintRun("the same run told no progress:", silent);
  const double read = FloorReadSeconds(copy);
  const double write = FloorWriteSeconds(copy);
  copy.EmptyTargets();
  const CommandFigures batch = CommandRun(copy.Engine(), records, false);
  PrintCommand("a batch run's command", batch, silent);
  std::printf("  floor of the job: one ordered read of every value %.2f s + the server's INSERT ... SELECT of the "
              "final rows %.2f s = %.2f s; to it the bare run %.2f, a batch run's whole command %.2f\n",
              read, write, read + write, silent.seconds / (read + write), batch.whole.seconds / (read + write));
  const double engine = EngineCopySeconds(copy);
  std::printf("  the server's own copy of the three card queries %.2f s; ratio %.2f\n", engine,
              run.seconds / engine);
  const double queries = QueriesAloneSeconds(copy);
  std::printf("  the three card queries alone, no row sent: %.2f s (%.2f of the copy)\n", queries, queries / engine);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  SetMessageBoxHandler([](const QString& text, const QString&, int) {
    std::fprintf(stderr, "message: %s\n", qPrintable(text));
    return 1;
  });
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come, also into a file
  DemoOptions options;
  options.objects = 17600;
  options.years = 5;
  const QStringList args = app.arguments();
  const bool postgres = args.contains(QStringLiteral("--postgres"));
  QString scales, runFile, commandFile;
  for (int i = 1; i < args.size(); ++i) {
    const bool valued = QStringList{"--objects", "--years", "--scales", "--run", "--command"}.contains(args[i]);
    if (valued && i + 1 < args.size()) {
      const QString& value = args[++i];
      if (args[i - 1] == "--objects") options.objects = value.toInt();
      else if (args[i - 1] == "--years") options.years = value.toInt();
      else if (args[i - 1] == "--scales") scales = value;
      else if (args[i - 1] == "--run") runFile = value;
      else commandFile = value;
    } else if (!QStringList{"--postgres", "--ordered-keys", "--silent"}.contains(args[i])) {
      // Anything else, --help included, gets the usage rather than a run of minutes.
      std::fprintf(stderr, "not understood: %s\n%s", qPrintable(args[i]), kUsage);
      return 2;
    }
  }
  if (!runFile.isEmpty()) return RunOnce(runFile, args.contains(QStringLiteral("--silent")));
  if (!commandFile.isEmpty()) return CommandsOnce(commandFile);
  if (postgres) return RunPostgres(options);
  if (!scales.isEmpty()) return CompareScales(options, scales.split(QLatin1Char(',')));
  return CompareSizes(options, !args.contains(QStringLiteral("--ordered-keys")));
}
