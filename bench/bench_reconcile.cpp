// Times the reconciliation of a migrated demo database of about a million
// card records against the card-file run that made its card-file tables,
// both in this run, with the peak resident memory of each.
//
//   bench_reconcile [--objects N] [--years N] [--one-core] [--postgres]
//
// The demo database is written here and migrated by the reference run (not
// timed) and the card-file run (timed, through the host of a batch run).
// The reconciliation runs twice: standalone, as --verify runs it, and inside
// a command, on the command's transaction. --one-core keeps the process on
// the first processor it may use; --postgres runs on a schema of its own on
// the server KORMIL_TEST_PG names, with the demo database's tables copied
// there (the copy is not timed).
#include "bench/PostgresCopy.h"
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

#include <sched.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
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

// Keeps the process on the first processor it may run on.
bool OnOneCore() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
  }
  return false;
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
  bool oneCore = false, postgres = false;
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--objects" && i + 1 < args.size()) options.objects = args[++i].toInt();
    else if (args[i] == "--years" && i + 1 < args.size()) options.years = args[++i].toInt();
    else if (args[i] == "--one-core") oneCore = true;
    else if (args[i] == "--postgres") postgres = true;
    else {
      std::fprintf(stderr, "usage: bench_reconcile [--objects N] [--years N] [--one-core] [--postgres]\n");
      return 2;
    }
  }
  if (oneCore && !OnOneCore()) {
    std::fprintf(stderr, "cannot keep the process on one processor\n");
    return 1;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bench.db"));
  const qint64 records = DemoDatabase::Write(path, options).Rows(QStringLiteral("BASFSUM"));

  std::unique_ptr<PostgresCopy> server;
  if (postgres) {
    const QString uri = qEnvironmentVariable("KORMIL_TEST_PG");
    if (uri.isEmpty()) {
      std::fprintf(stderr, "KORMIL_TEST_PG names no PostgreSQL server\n");
      return 1;
    }
    try {
      server = std::make_unique<PostgresCopy>(uri, path);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      return 1;
    }
  }
  TqorDatabase connection;
  connection.SetEngine(server ? server->Engine() : MakeEngine(path));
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
  ReconcileResult standalone, oneConnection;
  const Figures fast = Measure([&] { standalone = Reconciliation::Run(engine, Reconciliation::Scope{}); });
  const Figures inCommand = Measure([&] {
    engine.BeginCommand();
    oneConnection = Reconciliation::Run(engine, Reconciliation::Scope{});
    engine.EndCommand(false);
  });
  connection.Disconnect();
  qorDB = nullptr;

  std::printf("%s%s, %lld card records, %d objects:\n", postgres ? "PostgreSQL" : "SQLite",
              oneCore ? " on one processor" : "", static_cast<long long>(records), options.objects);
  Print("card-file run (host of a batch run)", run);
  Print("reconciliation, standalone (--verify)", fast);
  Print("reconciliation, inside a command", inCommand);
  std::printf("reconciliation / card-file run: %.2f standalone, %.2f inside a command\n", fast.seconds / run.seconds,
              inCommand.seconds / run.seconds);
  std::printf("every check holds: %s standalone, %s inside a command\n", standalone.AllHold() ? "yes" : "NO",
              oneConnection.AllHold() ? "yes" : "NO");
  if (!standalone.AllHold())
    for (const QString& line : standalone.TableLines()) std::printf("%s\n", qPrintable(line));
  return ok && standalone.AllHold() && oneConnection.AllHold() ? 0 : 1;
}
