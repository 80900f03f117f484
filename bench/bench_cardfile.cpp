// Times the card-file run on a demo database of about a million card records
// against the engine's own INSERT ... SELECT of the three card queries, and
// the same at twice the size.
//
//   bench_cardfile [--objects N] [--years N]     SQLite, the size and twice it
//   bench_cardfile --postgres [--objects N]       PostgreSQL from KORMIL_TEST_PG
//
// The SQLite runs use demo databases the program writes itself; the
// PostgreSQL run copies a demo database of the given size (default 1,700
// objects, about 100,000 records) into a schema of its own, dropped at the end.
#include "bench/ProcessFigures.h"
#include "app/ConsoleHost.h"
#include "app/Kormilm2.h"
#include "data/MessageBox.h"
#include "data/VectorState.h"
#include "data/qor/QorQtSqlEngine.h"
#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorTable.h"
#include "schema/SchemaSql.h"
#include "schema/DemoDatabase.h"
#include "transfer/Kormilc2.h"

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

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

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

double EngineCopySeconds(const QString& path) {
  ClearUpperVectorState();  // SQLite's own copy at its best, as outside a window
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
  QElapsedTimer timer;
  timer.start();
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (const char* copy : kCopies)
    if (sqlite3_exec(db, copy, nullptr, nullptr, nullptr) != SQLITE_OK) std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const double seconds = Seconds(timer);
  sqlite3_close(db);
  return seconds;
}

// The three card queries of the copy alone, stepped through to their last
// row without reading a value: what reading costs the engine before anything
// is written.
double QueriesOnlySeconds(const QString& path) {
  ClearUpperVectorState();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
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

struct RunFigures {
  double seconds = 0;
  double cpu = 0;  // the program's user and system time
  long long peak = 0;
  qint64 records = 0;
};

// Who runs the transfers: the window, the host of a run without one, or a
// host that is told no progress at all, which shows what telling it costs.
enum class Host { Window, Console, Silent };

class SilentHost : public ConsoleHost {
 public:
  using ConsoleHost::ConsoleHost;
  void SetProgressMax(int) override {}
  void AddProgress(int) override {}
  void BeginPhase(ProgressPhase, TransferStep, const QString&) override {}
  void PhaseProgress(uint64_t, uint64_t) override {}
  void SortingBegins(uint64_t) override {}
  void SortingEnds() override {}
};

RunFigures CardFileRun(std::unique_ptr<TqorEngine> engine, qint64 records, Host kind = Host::Window) {
  TqorDatabase connection;
  connection.SetEngine(std::move(engine));
  qorDB = &connection;
  TFormkormil form;
  form.CheckObjs->setChecked(true);
  TransferOptions options;
  options.cardFile = true;
  ConsoleHost console(options, nullptr);
  SilentHost silent(options, nullptr);
  TransferHost& host = kind == Host::Window    ? static_cast<TransferHost&>(form)
                       : kind == Host::Console ? static_cast<TransferHost&>(console)
                                               : silent;
  CkormilCommander commander;
  const long long before = ResidentBytes();
  ResetPeak();
  QElapsedTimer timer;
  timer.start();
  const double cpuBefore = ProcessorSeconds();
  connection.Connect();
  bool ok = true;
  const std::pair<const char*, bool (CkormilCommander::*)(TransferHost&)> steps[] = {
      {"locations", &CkormilCommander::TransferLocations},
      {"norm history", &CkormilCommander::TransferNormHistory},
      {"balances", &CkormilCommander::TransferBalances}};
  long long peak = 0;
  for (const auto& [name, step] : steps) {
    QElapsedTimer stepTimer;
    stepTimer.start();
    ResetPeak();
    ok = (commander.*step)(host) && ok;
    const long long stepPeak = PeakBytes() - before;
    peak = std::max(peak, stepPeak);
    std::printf("  %-13s %6.2f s, peak RSS %6.1f bytes/record\n", name, Seconds(stepTimer),
                static_cast<double>(stepPeak) / static_cast<double>(records));
  }
  RunFigures figures{Seconds(timer), ProcessorSeconds() - cpuBefore, peak, records};
  connection.Disconnect();
  qorDB = nullptr;
  if (!ok || commander.Error != teNoError) std::fprintf(stderr, "card-file run failed: %d\n", commander.Error);
  return figures;
}

// A PostgreSQL schema of its own with both layouts, filled from a demo file.
class PostgresCopy {
 public:
  PostgresCopy(const QString& uri, const QString& demoFile) : url_(uri) {
    schema_ = QStringLiteral("bench_%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-admin"));
    QorQtSqlEngine::Settings::Postgres(url_).ApplyTo(admin);
    if (!admin.open()) throw std::runtime_error(admin.lastError().text().toStdString());
    Exec(QStringLiteral("CREATE SCHEMA %1").arg(schema_));
    Exec(QStringLiteral("SET search_path TO %1").arg(schema_));
    for (const SchemaLayout layout : {SchemaLayout::EarlierRelease, SchemaLayout::CurrentRelease})
      for (const QString& statement : SchemaStatements(layout)) Exec(statement);
    CopyTables(demoFile);
  }
  ~PostgresCopy() {
    Exec(QStringLiteral("SET client_min_messages TO warning"));
    Exec(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema_));
    QSqlDatabase::database(QStringLiteral("bench-admin")).close();
  }

  std::unique_ptr<TqorEngine> Engine() const {
    return std::make_unique<QorQtSqlEngine>(QorQtSqlEngine::Settings::Postgres(url_, schema_));
  }

  double EngineCopySeconds() {
    Exec(QStringLiteral("TRUNCATE BF_W, BF_H, BF_S"));
    QElapsedTimer timer;
    timer.start();
    Exec(QStringLiteral("BEGIN"));
    for (const char* copy : kCopies) Exec(QString::fromLatin1(copy));
    Exec(QStringLiteral("COMMIT"));
    return Seconds(timer);
  }

 private:
  void Exec(const QString& sql) {
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("bench-admin")));
    if (!query.exec(sql)) throw std::runtime_error((sql + ": " + query.lastError().text()).toStdString());
  }

  // Copies the earlier-release tables through the dataset layer itself.
  void CopyTables(const QString& demoFile) {
    TqorDatabase from, to;
    from.SetEngine(MakeEngine(demoFile));
    to.SetEngine(Engine());
    if (!from.Connect() || !to.Connect()) throw std::runtime_error("cannot connect for the copy");
    for (const QString& table : SchemaTables(SchemaLayout::EarlierRelease)) {
      TqorTable source(&from), target(&to);
      source.SetSQL(QStringLiteral("SELECT * FROM ") + table);
      source.Open();
      target.SetSQL(QStringLiteral("SELECT * FROM ") + table);
      target.SetUpdateTableName(table);
      target.Open();
      for (source.First(); !source.Eof(); source.Next()) {
        target.Append();
        for (int i = 0; i < source.FieldCount(); ++i) {
          TqorField field = source.Fields(i);
          if (!field.IsNull()) target.FieldByName(field.FieldName()).SetAsString(field.AsString());
        }
        target.Post();
      }
      target.ApplyUpdates();
      target.CommitUpdates();
    }
    for (const SchemaLayout layout : {SchemaLayout::EarlierRelease, SchemaLayout::CurrentRelease})
      for (const QString& table : SchemaTables(layout)) Exec(QStringLiteral("ANALYZE ") + table);
  }

  QUrl url_;
  QString schema_;
};

int RunPostgres(const DemoOptions& options) {
  const QString uri = qEnvironmentVariable("KORMIL_TEST_PG");
  if (uri.isEmpty()) {
    std::fprintf(stderr, "KORMIL_TEST_PG names no PostgreSQL server\n");
    return 1;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bench.db"));
  const qint64 records = DemoDatabase::Write(path, options).Rows(QStringLiteral("BASFSUM"));
  PostgresCopy copy(uri, path);
  const RunFigures run = CardFileRun(copy.Engine(), records);
  const double engine = copy.EngineCopySeconds();
  std::printf("PostgreSQL, %lld card records: card-file run %.2f s (program CPU %.2f s), %.0f records/s, peak RSS "
              "%.1f bytes/record; engine's own copy of the three card queries %.2f s; ratio %.2f\n",
              static_cast<long long>(records), run.seconds, run.cpu, records / run.seconds,
              static_cast<double>(run.peak) / records, engine, run.seconds / engine);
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
  DemoOptions options;
  options.objects = 17000;
  options.years = 5;
  const QStringList args = app.arguments();
  const bool postgres = args.contains(QStringLiteral("--postgres"));
  if (postgres) options.objects = 1700;
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--objects") options.objects = args[i + 1].toInt();
    else if (args[i] == "--years") options.years = args[i + 1].toInt();
  }
  if (postgres) return RunPostgres(options);
  QTemporaryDir dir;
  std::vector<RunFigures> runs;
  for (const int scale : {1, 2}) {
    DemoOptions scaled = options;
    scaled.objects *= scale;
    const QString path = dir.filePath(QStringLiteral("bench%1.db").arg(scale));
    const QString copyPath = dir.filePath(QStringLiteral("copy%1.db").arg(scale));
    const DemoSummary summary = DemoDatabase::Write(path, scaled);
    QFile::copy(path, copyPath);
    const QString batchPath = dir.filePath(QStringLiteral("batch%1.db").arg(scale));
    const QString silentPath = dir.filePath(QStringLiteral("silent%1.db").arg(scale));
    if (scale == 1) QFile::copy(path, batchPath), QFile::copy(path, silentPath);
    const qint64 records = summary.Rows(QStringLiteral("BASFSUM"));
    const RunFigures run = CardFileRun(MakeEngine(path), records);
    const double copy = EngineCopySeconds(copyPath);
    const double queries = QueriesOnlySeconds(path);
    runs.push_back(run);
    std::printf("%lld card records: card-file run %.2f s (CPU %.2f s), %.0f records/s, peak RSS %.1f bytes/record; "
                "engine's own copy of the three card queries %.2f s; ratio %.2f\n",
                static_cast<long long>(records), run.seconds, run.cpu, records / run.seconds,
                static_cast<double>(run.peak) / records, copy, run.seconds / copy);
    std::printf("  the three card queries alone, no value read: %.2f s (%.2f of the copy)\n", queries,
                queries / copy);
    if (scale == 1) {
      const RunFigures batch = CardFileRun(MakeEngine(batchPath), records, Host::Console);
      std::printf("  the same run through the host of a batch run: %.2f s (%.2f of the window's)\n", batch.seconds,
                  batch.seconds / run.seconds);
      const RunFigures silent = CardFileRun(MakeEngine(silentPath), records, Host::Silent);
      std::printf("  the same run told no progress at all: %.2f s (%.2f of the window's)\n", silent.seconds,
                  silent.seconds / run.seconds);
    }
  }
  std::printf("twice the records: %.2f times the time\n", runs[1].seconds / runs[0].seconds);
  return 0;
}
