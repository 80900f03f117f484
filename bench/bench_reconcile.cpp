// Times the reconciliation of a migrated demo database of about a million
// card records against the card-file run that made its card-file tables,
// both in this run, with the peak resident memory of each.
//
//   bench_reconcile [--objects N] [--years N]
//
// The demo database is written here and migrated by the reference run (not
// timed) and the card-file run (timed, through the host of a batch run).
// The reconciliation runs twice: as it runs on an SQLite file, its queries
// side by side on connections of their own, and as it runs inside a
// command, one after the other on the command's connection.
#include "bench/ProcessFigures.h"
#include "app/ConsoleHost.h"
#include "data/MessageBox.h"
#include "data/qor/TqorDatabase.h"
#include "schema/DemoDatabase.h"
#include "transfer/Kormilc2.h"
#include "transfer/reconcile/Reconciliation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Time, processor time and the growth of the peak resident memory over
// what the process held before.
struct Figures {
  double seconds = 0, processor = 0;
  long long peak = 0;
};

template <typename Work>
Figures Measure(Work&& work) {
  const long long before = StatusBytes("VmRSS:");
  ResetPeak();
  const double processor = ProcessorSeconds();
  QElapsedTimer timer;
  timer.start();
  work();
  return {Seconds(timer), ProcessorSeconds() - processor, StatusBytes("VmHWM:") - before};
}

bool RunSteps(TqorDatabase& connection, const TransferOptions& options,
              std::initializer_list<bool (CkormilCommander::*)(TransferHost&)> steps) {
  ConsoleHost host(options, nullptr);
  CkormilCommander commander;
  if (!connection.Connect()) return false;
  bool ok = true;
  for (const auto step : steps) ok = (commander.*step)(host) && ok;
  return ok && commander.Error == teNoError;
}

void Print(const char* what, const Figures& figures) {
  std::printf("  %-44s %6.2f s (processor %6.2f s), peak RSS +%6.1f MB\n", what, figures.seconds,
              figures.processor, static_cast<double>(figures.peak) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  SetMessageBoxHandler([](const QString& text, const QString&, int) {
    std::fprintf(stderr, "message: %s\n", qPrintable(text));
    return 1;
  });
  DemoOptions options;
  options.objects = 17000;
  options.years = 5;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--objects") options.objects = args[i + 1].toInt();
    else if (args[i] == "--years") options.years = args[i + 1].toInt();
  }
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bench.db"));
  const qint64 records = DemoDatabase::Write(path, options).Rows(QStringLiteral("BASFSUM"));

  TqorDatabase connection;
  connection.SetEngine(MakeEngine(path));
  qorDB = &connection;
  TransferOptions reference;
  reference.reference = true;
  bool ok = RunSteps(connection, reference,
                     {&CkormilCommander::TransferObjects, &CkormilCommander::TransferNorms,
                      &CkormilCommander::TransferClassification});
  TransferOptions cardFile;
  cardFile.cardFile = true;
  const Figures run = Measure([&] {
    ok = RunSteps(connection, cardFile,
                  {&CkormilCommander::TransferLocations, &CkormilCommander::TransferNormHistory,
                   &CkormilCommander::TransferBalances}) &&
         ok;
  });
  if (!ok) std::fprintf(stderr, "the migration failed\n");

  TqorEngine& engine = connection.ConnectedEngine();
  ReconcileResult sideBySide, oneConnection;
  const Figures fast = Measure([&] { sideBySide = Reconciliation::Run(engine, Reconciliation::Scope{}); });
  const Figures inCommand = Measure([&] {
    engine.BeginCommand();
    oneConnection = Reconciliation::Run(engine, Reconciliation::Scope{});
    engine.EndCommand(false);
  });
  connection.Disconnect();
  qorDB = nullptr;

  std::printf("%lld card records, %d objects:\n", static_cast<long long>(records), options.objects);
  Print("card-file run (host of a batch run)", run);
  Print("reconciliation, queries side by side", fast);
  Print("reconciliation, one connection (in a command)", inCommand);
  std::printf("reconciliation / card-file run: %.2f side by side, %.2f on one connection\n", fast.seconds / run.seconds,
              inCommand.seconds / run.seconds);
  std::printf("every check holds: %s side by side, %s on one connection\n", sideBySide.AllHold() ? "yes" : "NO",
              oneConnection.AllHold() ? "yes" : "NO");
  if (!sideBySide.AllHold())
    for (const QString& line : sideBySide.TableLines()) std::printf("%s\n", qPrintable(line));
  return ok && sideBySide.AllHold() && oneConnection.AllHold() ? 0 : 1;
}
