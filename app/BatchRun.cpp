#include "app/BatchRun.h"

#include "app/ConsoleHost.h"
#include "app/StopSignals.h"
#include "data/MessageBox.h"
#include "data/qor/TqorDatabase.h"
#include "transfer/ExecuteCommand.h"
#include "transfer/OutcomeJson.h"
#include "transfer/Kormilc2.h"
#include "transfer/OutputPath.h"
#include "transfer/SystemFailure.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>

#include <csignal>
#include <cstdio>
#include <vector>

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void Write(std::FILE* stream, const QString& text) {
  std::fputs(text.toUtf8().constData(), stream);
  std::fflush(stream);
}

QString Escaped(const QString& text) {
  QString escaped;
  escaped.reserve(text.size());
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '\\': escaped += QLatin1String("\\\\"); break;
      case '\r': escaped += QLatin1String("\\r"); break;
      case '\n': escaped += QLatin1String("\\n"); break;
      case '\t': escaped += QLatin1String("\\t"); break;
      default: escaped += c;
    }
  }
  return escaped;
}

// The options as the command line sets them; the others keep the defaults
// the window opens with.
TransferOptions OptionsOf(const CommandLine::BatchChoice& choice) {
  TransferOptions options;
  options.reference = choice.reference;
  options.cardFile = choice.cardFile;
  options.skipRetired = choice.skipRetired;
  options.stopOnError = !choice.continueOnError;
  options.protocol = choice.log;
  options.heldRows = choice.replace ? HeldRows::Replace : choice.append ? HeldRows::Append : HeldRows::Refuse;
  options.atomic = choice.atomic;
  options.dryRun = choice.dryRun;
  options.backup = !choice.noBackup;
  return options;
}

// The database's own reasons for what failed, which no message box names:
// a table that could not be opened, changes that could not be saved.
void WriteReasons(const CommandOutcome& outcome) {
  for (const QString& reason : outcome.failureReasons)
    Write(stderr, QStringLiteral("kormil: причина: ") + Escaped(reason) + QLatin1Char('\n'));
  if (outcome.reasonsNotKept > 0)
    Write(stderr, QStringLiteral("kormil: и еще причин: %1").arg(outcome.reasonsNotKept) + QLatin1Char('\n'));
}

// Makes the report's file unless it is there; false with the reason.
bool CreateReportFile(const QString& path, QString& problem) {
  QFile file(path);
  if (file.exists() || file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return true;
  problem = QStringLiteral("%1: файл не создается: %2")
                .arg(QDir::toNativeSeparators(path), SystemFailure(errno, file.errorString()));
  return false;
}

// Writes the report as JSON into the file named; false with the reason.
bool WriteReport(const QString& path, const CommandOutcome& outcome, QString& problem) {
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) && file.write(OutcomeJson(outcome, QStringLiteral(KORMIL_VERSION))) >= 0 &&
      file.commit())
    return true;
  problem = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
  return false;
}

QString SignalName(int signal) {
  switch (signal) {
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGTERM: return QStringLiteral("SIGTERM");
    default: return QString::number(signal);
  }
}

// The report's and the protocol's files, where the options name them.
std::vector<OutputPath::Named> NamedOutputs(const CommandLine& commandLine) {
  std::vector<OutputPath::Named> files;
  if (!commandLine.ReportFile().isEmpty()) files.push_back({QStringLiteral("--report"), commandLine.ReportFile()});
  if (!commandLine.LogFile().isEmpty()) files.push_back({QStringLiteral("--log-file"), commandLine.LogFile()});
  return files;
}

}  // namespace

QString BatchRun::BoxLine(const QString& text, const QString& caption, int flags) {
  return Escaped(caption) + QLatin1Char('\t') + QString::number(flags) + QLatin1Char('\t') + Escaped(text);
}

int BatchRun::Exec() const {
  ConsoleHost host(OptionsOf(commandLine_.Choice()), commandLine_.Choice().log ? stdout : nullptr);
  // From now on SIGINT and SIGTERM stop the command, also one asked before
  // it has begun: it then ends at its first step, nothing written.
  const StopSignals stopSignals(host);
  host.KeepProtocolFile(commandLine_.LogFile());
  SetMessageBoxHandler([&host](const QString& text, const QString& caption, int flags) {
    host.ClearProgressLine();
    Write(stderr, BoxLine(text, caption, flags) + QLatin1Char('\n'));
    return 1;  // confirmed, as the only button would be
  });
  const auto restoreBoxes = qScopeGuard([] { SetMessageBoxHandler(nullptr); });

  TqorDatabase database;
  qorDB = &database;
  const auto releaseDatabase = qScopeGuard([] { qorDB = nullptr; });
  if (!database.SetEngineFor(commandLine_.Database(), host.HostTeller())) return kExitFailure;
  // The files named for the output are checked before the command writes
  // anything: one that cannot take it is a wrong use of the options.
  const QStringList problems = OutputPath::Problems(NamedOutputs(commandLine_), database.Engine()->DatabaseFile());
  for (const QString& problem : problems) Write(stderr, QStringLiteral("kormil: ") + problem + QLatin1Char('\n'));
  if (!problems.isEmpty()) return kExitUsage;
  // The report's file is made now, so that a name the file system refuses
  // (one too long, a folder mounted read-only) stops the run before it writes.
  if (QString problem; !commandLine_.ReportFile().isEmpty() && !CreateReportFile(commandLine_.ReportFile(), problem)) {
    Write(stderr, QStringLiteral("kormil: --report ") + problem + QLatin1Char('\n'));
    return kExitUsage;
  }

  CkormilCommander commander(database);
  const CommandOutcome outcome = ExecuteCommand(host, database).Run(commander);

  host.ClearProgressLine();
  // The report follows the protocol, after an empty line.
  if (commandLine_.Choice().log && outcome.report.ran)
    Write(stdout, QLatin1Char('\n') + outcome.report.Lines().join(QLatin1Char('\n')) + QLatin1Char('\n'));
  // A step that fails shows no box of its own: say at least why the exit
  // code is 1.
  if (outcome.stopped)
    Write(stderr, QStringLiteral("kormil: перенос прерван по сигналу %1\n").arg(SignalName(StopSignals::Received())));
  else if (outcome.ran && outcome.error != teNoError)
    Write(stderr, QStringLiteral("kormil: перенос завершен с ошибкой: ") +
                      TransferErrorClause(outcome.error) + QLatin1Char('\n'));
  WriteReasons(outcome);
  if (!outcome.backup.isEmpty())
    Write(stderr, QStringLiteral("kormil: резервная копия: ") + QDir::toNativeSeparators(outcome.backup) +
                      QLatin1Char('\n'));
  if (!outcome.repeatAdvice.isEmpty()) Write(stderr, QStringLiteral("kormil: ") + outcome.repeatAdvice + QLatin1Char('\n'));
  if (!outcome.protocolFile.isEmpty())
    Write(stderr, QStringLiteral("kormil: протокол: ") + QDir::toNativeSeparators(outcome.protocolFile) +
                      QLatin1Char('\n'));
  if (!outcome.protocolProblem.isEmpty())
    Write(stderr, QStringLiteral("kormil: протокол записан не полностью: ") + outcome.protocolProblem +
                      QLatin1Char('\n'));
  bool reported = true;
  if (!commandLine_.ReportFile().isEmpty()) {
    QString problem;
    reported = WriteReport(commandLine_.ReportFile(), outcome, problem);
    if (!reported) Write(stderr, QStringLiteral("kormil: отчет не записан: ") + problem + QLatin1Char('\n'));
  }
  // A command a signal stopped ends as a program that signal ended would.
  if (outcome.stopped && StopSignals::Received() != 0) return StopSignals::ExitCodeOf(StopSignals::Received());
  return outcome.Succeeded() && reported ? kExitSuccess : kExitFailure;
}
