// Times the reconciliation of a migrated demo database of about a million
// card records against the card-file run that made its card-file tables,
// both in this run, with the peak resident memory of each.
//
//   bench_reconcile [--objects N] [--years N] [--rounds N] [--one-core] [--postgres]
//
// The demo database is written here and migrated by the reference run (not
// timed) and the card-file run (timed, through the host of a batch run).
// The reconciliation runs twice: standalone, as --verify runs it, and inside
// a command, on the command's transaction; rounds (3 unless told) of the run
// into empty tables and both give the least and the median time. --one-core keeps the process on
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
#include <QFile>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>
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

// Seconds at least and at the median of the rounds, processor seconds at
// the median, and the highest peak.
struct Summary {
  double least = 0, median = 0, processor = 0;
  long long peak = 0;
};

Summary Summarise(std::vector<Figures> rounds) {
  Summary summary;
  for (const Figures& round : rounds) summary.peak = std::max(summary.peak, round.peak);
  std::sort(rounds.begin(), rounds.end(), [](const Figures& a, const Figures& b) { return a.seconds < b.seconds; });
  summary.least = rounds.front().seconds;
  summary.median = rounds[rounds.size() / 2].seconds;
  summary.processor = rounds[rounds.size() / 2].processor;
  return summary;
}

void Print(const char* what, const Summary& figures) {
  std::printf("  %-40s %6.2f / %6.2f s (processor %6.2f s), peak RSS +%6.1f MB\n", what, figures.least,
              figures.median, figures.processor, static_cast<double>(figures.peak) / 1e6);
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
  int rounds = 3;
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--objects" && i + 1 < args.size()) options.objects = args[++i].toInt();
    else if (args[i] == "--years" && i + 1 < args.size()) options.years = args[++i].toInt();
    else if (args[i] == "--rounds" && i + 1 < args.size()) rounds = std::max(1, args[++i].toInt());
    else if (args[i] == "--one-core") oneCore = true;
    else if (args[i] == "--postgres") postgres = true;
    else {
      std::fprintf(stderr, "usage: bench_reconcile [--objects N] [--years N] [--rounds N] [--one-core] [--postgres]\n");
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
  // Rounds of the run and both reconciliations, interleaved, so that what
  // else the machine does falls on all three alike. Each run writes into
  // empty tables, as a migration does: the file as the reference run left
  // it is copied back, or the server's tables are emptied.
  connection.Disconnect();
  const QString pristine = dir.filePath(QStringLiteral("pristine.db"));
  if (!server) QFile::copy(path, pristine);
  TransferOptions cardFile;
  cardFile.cardFile = true;
  std::vector<Figures> runs, standalones, inCommands;
  ReconcileResult standalone, oneConnection;
  for (int round = 0; round < rounds; ++round) {
    connection.Disconnect();
    if (server) {
      server->EmptyTargets();
    } else {
      QFile::remove(path);
      QFile::copy(pristine, path);
    }
    runs.push_back(Measure([&] {
      ok = RunSteps(connection, cardFile,
                    {&CkormilCommander::TransferLocations, &CkormilCommander::TransferNormHistory,
                     &CkormilCommander::TransferBalances}) &&
           ok;
    }));
    TqorEngine& engine = connection.ConnectedEngine();
    standalones.push_back(Measure([&] { standalone = Reconciliation::Run(engine, Reconciliation::Scope{}); }));
    inCommands.push_back(Measure([&] {
      engine.BeginCommand();
      oneConnection = Reconciliation::Run(engine, Reconciliation::Scope{});
      engine.EndCommand(false);
    }));
  }
  if (!ok) std::fprintf(stderr, "the migration failed\n");
  connection.Disconnect();
  qorDB = nullptr;

  std::printf("%s%s, %lld card records, %d objects, %d round(s), min / median:\n", postgres ? "PostgreSQL" : "SQLite",
              oneCore ? " on one processor" : "", static_cast<long long>(records), options.objects, rounds);
  const Summary run = Summarise(runs), fast = Summarise(standalones), inCommand = Summarise(inCommands);
  Print("card-file run (host of a batch run)", run);
  Print("reconciliation, standalone (--verify)", fast);
  Print("reconciliation, inside a command", inCommand);
  std::printf("reconciliation / card-file run: %.2f / %.2f standalone, %.2f / %.2f inside a command\n",
              fast.least / run.least, fast.median / run.median, inCommand.least / run.least,
              inCommand.median / run.median);
  std::printf("peak memory of the reconciliation over the run's: %+.1f MB standalone\n",
              static_cast<double>(fast.peak - run.peak) / 1e6);
  std::printf("every check holds: %s standalone, %s inside a command\n", standalone.AllHold() ? "yes" : "NO",
              oneConnection.AllHold() ? "yes" : "NO");
  if (!standalone.AllHold())
    for (const QString& line : standalone.TableLines()) std::printf("%s\n", qPrintable(line));
  return ok && standalone.AllHold() && oneConnection.AllHold() ? 0 : 1;
}
