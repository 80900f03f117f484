/*
 * Runs the reconciliation without a window and turns its outcome into console output and an exit
 * code. Connected gives an engine or null, the command line's choice becomes the scope, and the
 * result is printed once the engine is disconnected. The table and the summary go to standard
 * output, progress and failures to standard error.
 */
#include "app/VerifyRun.h"

#include "data/RussianReason.h"
#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorError.h"
#include "transfer/reconcile/ReconcileSummary.h"
#include "transfer/reconcile/Reconciliation.h"

#include <cstdio>

#include <unistd.h>
#include <memory>

namespace {

constexpr int kAllHold = 0;
constexpr int kNotAll = 1;

void Write(std::FILE* stream, const QString& text) {
  std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stream);
  std::fflush(stream);
}

std::unique_ptr<TqorEngine> Connected(const QString& database) {
  try {
    std::unique_ptr<TqorEngine> engine = MakeEngine(database);
    engine->Connect();
    return engine;
  } catch (const TqorError& error) {
    Write(stderr, QStringLiteral("kormil: не удалось подключиться к базе данных: ") + RussianReason(error));
    return nullptr;
  }
}

}  // namespace

int RunVerify(const CommandLine& commandLine) {
  const std::unique_ptr<TqorEngine> engine = Connected(commandLine.Database());
  if (engine == nullptr) return kNotAll;
  // What a run with the same choices would have moved: neither run named
  // means both.
  const CommandLine::BatchChoice& choice = commandLine.Choice();
  Reconciliation::Scope scope;
  // Each part is on when it is named or the other is not: reference alone gives true and false,
  // neither or both give true and true.
  scope.reference = choice.reference || !choice.cardFile;
  scope.cardFile = choice.cardFile || !choice.reference;
  scope.skipRetired = choice.skipRetired;
  // On a terminal one line of standard error tells what is being compared.
  const bool terminal = isatty(fileno(stderr)) != 0;
  const auto tell = [terminal](const QString& doing) {
    if (!terminal) return;
    // Returns to the start of the line and clears it, with no line feed, so each text replaces the
    // last; an empty one leaves the line blank.
    std::fputs(("\r\033[K" + doing).toUtf8().constData(), stderr);
    std::fflush(stderr);
  };
  const ReconcileResult result = Reconciliation::Run(*engine, scope, tell);
  if (terminal) tell(QString());
  engine->Disconnect();
  // The result's lines are printed even when it names a problem; the summary is then left out.
  for (const QString& line : result.TableLines()) Write(stdout, line);
  if (result.problem.isEmpty()) Write(stdout, ReconcileSummary::Of(result).text);
  if (!result.problem.isEmpty()) {
    Write(stderr, QStringLiteral("kormil: сверка не выполнена: ") + result.problem);
    return kNotAll;
  }
  return result.AllHold() ? kAllHold : kNotAll;
}
