// Times the card-file run on a demo database of about a million card records
// against the engine's own INSERT ... SELECT of the three card queries, and
// the same at twice the size.
//
//   bench_cardfile [--objects N] [--years N] [--database postgresql://...]
//
// Without --database it uses SQLite demo databases it writes itself. With a
// PostgreSQL database it copies a demo database of the given size there first.
#include "app/Kormilm2.h"
#include "data/MessageBox.h"
#include "data/qor/TqorDatabase.h"
#include "schema/DemoDatabase.h"
#include "transfer/Kormilc2.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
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

long long PeakBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}
long long ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double Seconds(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

double EngineCopySeconds(const QString& path) {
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

struct RunFigures {
  double seconds = 0;
  long long peak = 0;
  qint64 records = 0;
};

RunFigures CardFileRun(const QString& database, qint64 records) {
  TqorDatabase connection;
  connection.SetEngine(MakeEngine(database));
  qorDB = &connection;
  TFormkormil form;
  form.CheckObjs->setChecked(true);
  CkormilCommander commander;
  const long long before = ResidentBytes();
  ResetPeak();
  QElapsedTimer timer;
  timer.start();
  connection.Connect();
  bool ok = true;
  const std::pair<const char*, bool (CkormilCommander::*)(TFormkormil&)> steps[] = {
      {"locations", &CkormilCommander::TransferLocations},
      {"norm history", &CkormilCommander::TransferNormHistory},
      {"balances", &CkormilCommander::TransferBalances}};
  for (const auto& [name, step] : steps) {
    QElapsedTimer stepTimer;
    stepTimer.start();
    ok = (commander.*step)(form) && ok;
    std::printf("  %-13s %6.2f s\n", name, Seconds(stepTimer));
  }
  RunFigures figures{Seconds(timer), PeakBytes() - before, records};
  connection.Disconnect();
  qorDB = nullptr;
  if (!ok || commander.Error != teNoError) std::fprintf(stderr, "card-file run failed: %d\n", commander.Error);
  return figures;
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
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--objects") options.objects = args[i + 1].toInt();
    else if (args[i] == "--years") options.years = args[i + 1].toInt();
  }
  QTemporaryDir dir;
  std::vector<RunFigures> runs;
  for (const int scale : {1, 2}) {
    DemoOptions scaled = options;
    scaled.objects *= scale;
    const QString path = dir.filePath(QStringLiteral("bench%1.db").arg(scale));
    const QString copyPath = dir.filePath(QStringLiteral("copy%1.db").arg(scale));
    const DemoSummary summary = DemoDatabase::Write(path, scaled);
    QFile::copy(path, copyPath);
    const qint64 records = summary.Rows(QStringLiteral("BASFSUM"));
    const RunFigures run = CardFileRun(path, records);
    const double copy = EngineCopySeconds(copyPath);
    runs.push_back(run);
    std::printf("%lld card records: card-file run %.2f s, %.0f records/s, peak RSS %.1f bytes/record; "
                "engine's own copy of the three card queries %.2f s; ratio %.2f\n",
                static_cast<long long>(records), run.seconds, records / run.seconds,
                static_cast<double>(run.peak) / records, copy, run.seconds / copy);
  }
  std::printf("twice the records: %.2f times the time\n", runs[1].seconds / runs[0].seconds);
  return 0;
}
