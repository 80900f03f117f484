/*
 * Runs the reconciliation without a window: connect, check, disconnect, print, then turn the
 * result into an exit code. Only a TqorError while connecting is caught here, and it becomes a
 * null engine that ends the run with 1.
 */
#include "app/VerifyRun.h"

#include "data/RussianReason.h"
#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorError.h"
#include "transfer/reconcile/Reconciliation.h"

#include <cstdio>
#include <memory>

namespace {

constexpr int kAllHold = 0;
constexpr int kNotAll = 1;

void Write(std::FILE* stream, const QString& text) {
  std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stream);
  // Flushing each line keeps standard output and standard error in order when both go to one
  // place.
  std::fflush(stream);
}

std::unique_ptr<TqorEngine> Connected(const QString& database) {
  try {
    std::unique_ptr<TqorEngine> engine = MakeEngine(database);
    engine->Connect();
    return engine;
  } catch (const TqorError& error) {
    Write(stderr, QStringLiteral("kormil: не удалось подключиться к базе данных: ") + RussianReason(error.Message()));
    return nullptr;
  }
}

}  // namespace

int RunVerify(const CommandLine& commandLine) {
  const std::unique_ptr<TqorEngine> engine = Connected(commandLine.Database());
  if (engine == nullptr) return kNotAll;
  const ReconcileResult result = Reconciliation::Run(*engine, Reconciliation::Scope{});
  // The result already holds all that is printed below, so the connection can end first.
  engine->Disconnect();
  for (const QString& line : result.TableLines()) Write(stdout, line);
  if (!result.problem.isEmpty()) {
    Write(stderr, QStringLiteral("kormil: сверка не выполнена: ") + result.problem);
    return kNotAll;
  }
  return result.AllHold() ? kAllHold : kNotAll;
}
