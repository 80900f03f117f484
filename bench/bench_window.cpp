// The window's Execute command, run on its engine thread, against the same
// command in a batch run, measured in the same run: how long the window's
// thread went without delivering an event (a timer on it notes every gap),
// and how much longer the command takes in the window.
//
//   bench_window [--objects N] [--years N] [--rounds N]
//       a demo database of the given size (by default 17,600 objects over 5
//       years, about a million card records); both runs of the command, the
//       reference books and the card file, with the protocol kept, each
//       round once in the window (offscreen) and once as a batch run, each
//       on a fresh copy of the database
//
// Targets: the longest gap at most 100 ms; the window's command within 5%
// of the batch run's.
#include "bench/ProcessFigures.h"
#include "app/ConsoleHost.h"
#include "app/Kormilm2.h"
#include "data/MessageBox.h"
#include "data/qor/TqorDatabase.h"
#include "schema/DemoDatabase.h"
#include "transfer/ExecuteCommand.h"
#include "transfer/Kormilc2.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

const char kUsage[] = "usage: bench_window [--objects N] [--years N] [--rounds N]\n";

constexpr int kTimerMs = 10;       // how often the timer on the window's thread asks to run
constexpr double kGapTargetMs = 100;
constexpr double kSlowerTarget = 1.05;

// The host of a batch run, but for the table of the verification it prints
// on standard output.
class BatchHost : public ConsoleHost {
 public:
  using ConsoleHost::ConsoleHost;
  void ShowReconciliation(const ReconcileResult&) override {}
};

// Notes the gaps between the timeouts of a timer on this thread.
class GapWatch {
 public:
  GapWatch() {
    timer_.setInterval(kTimerMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    sinceLast_.start();
    timer_.start();
  }
  double LongestMs() const { return longestNs_ / 1e6; }
  int Ticks() const { return ticks_; }

 private:
  void Tick() {
    longestNs_ = std::max(longestNs_, static_cast<double>(sinceLast_.nsecsElapsed()));
    sinceLast_.restart();
    ++ticks_;
  }

  QTimer timer_;
  QElapsedTimer sinceLast_;
  double longestNs_ = 0;
  int ticks_ = 0;
};

struct WindowFigures {
  double seconds = 0;
  double longestGapMs = 0;
  int ticks = 0;
  bool succeeded = false;
};

// The command as the user starts it: the window shown, "Выполнить" clicked,
// the window's thread delivering its events until the command has ended.
WindowFigures WindowRun(const QString& path) {
  TqorDatabase connection;
  connection.SetEngine(MakeEngine(path));
  qorDB = &connection;
  WindowFigures figures;
  {
    TFormkormil form;
    form.CheckInfo->setChecked(true);
    form.CheckObjs->setChecked(true);
    form.CheckLog->setChecked(true);
    form.CheckBackup->setChecked(false);  // the copy before writing is a cost of its own
    form.show();
    QEventLoop loop;
    QObject::connect(&form, &TFormkormil::CommandEnded, &loop, &QEventLoop::quit);
    const GapWatch gaps;
    QElapsedTimer timer;
    timer.start();
    form.ButtonDO->click();
    while (form.CommandRunning()) loop.exec();
    figures.seconds = Seconds(timer);
    figures.longestGapMs = gaps.LongestMs();
    figures.ticks = gaps.Ticks();
    figures.succeeded = form.LastCommand().Succeeded();
  }
  qorDB = nullptr;
  return figures;
}

// The same command as a batch run gives it, on this thread.
double BatchRun(const QString& path, bool& succeeded) {
  TqorDatabase connection;
  connection.SetEngine(MakeEngine(path));
  qorDB = &connection;
  TransferOptions options;
  options.reference = true;
  options.cardFile = true;
  options.protocol = true;
  std::FILE* protocol = std::fopen("/dev/null", "w");
  BatchHost console(options, protocol);
  QElapsedTimer timer;
  timer.start();
  CkormilCommander commander;
  succeeded = ExecuteCommand(console).Run(commander).Succeeded();
  const double seconds = Seconds(timer);
  std::fclose(protocol);
  qorDB = nullptr;
  return seconds;
}

int Compare(const DemoOptions& options, int rounds) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bench.db"));
  const qint64 records = DemoDatabase::Write(path, options).Rows(QStringLiteral("BASFSUM"));
  std::printf("%lld card records (%d objects over %d years), both runs with the protocol, %d rounds:\n",
              static_cast<long long>(records), options.objects, options.years, rounds);
  const QString copy = dir.filePath(QStringLiteral("run.db"));
  double bestWindow = 0, bestBatch = 0, longestGap = 0;
  bool allSucceeded = true;
  for (int round = 1; round <= rounds; ++round) {
    QFile::remove(copy);
    QFile::copy(path, copy);
    bool batchSucceeded = false;
    const double batch = BatchRun(copy, batchSucceeded);
    QFile::remove(copy);
    QFile::copy(path, copy);
    const WindowFigures window = WindowRun(copy);
    allSucceeded = allSucceeded && batchSucceeded && window.succeeded;
    std::printf("  round %d: batch run %.2f s; window %.2f s (%.3f of the batch run), longest gap between "
                "the window's events %.1f ms (%d timer events)\n",
                round, batch, window.seconds, window.seconds / batch, window.longestGapMs, window.ticks);
    bestWindow = round == 1 ? window.seconds : std::min(bestWindow, window.seconds);
    bestBatch = round == 1 ? batch : std::min(bestBatch, batch);
    longestGap = std::max(longestGap, window.longestGapMs);
  }
  std::printf("best of the rounds: window %.2f s, batch run %.2f s, ratio %.3f (target at most %.2f)\n", bestWindow,
              bestBatch, bestWindow / bestBatch, kSlowerTarget);
  std::printf("longest gap between the window's events: %.1f ms (target at most %.0f ms)\n", longestGap,
              kGapTargetMs);
  if (!allSucceeded) std::fprintf(stderr, "a command failed\n");
  return allSucceeded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  SetMessageBoxHandler([](const QString& text, const QString&, int) {
    std::fprintf(stderr, "message: %s\n", qPrintable(text));
    return static_cast<int>(kIdCancel);
  });
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  DemoOptions options;
  options.objects = 17600;
  options.years = 5;
  int rounds = 2;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (!QStringList{"--objects", "--years", "--rounds"}.contains(args[i]) || i + 1 >= args.size()) {
      std::fprintf(stderr, "not understood: %s\n%s", qPrintable(args[i]), kUsage);
      return 2;
    }
    const int value = args[i + 1].toInt();
    if (args[i] == "--objects") options.objects = value;
    else if (args[i] == "--years") options.years = value;
    else rounds = std::max(1, value);
    ++i;
  }
  return Compare(options, rounds);
}
