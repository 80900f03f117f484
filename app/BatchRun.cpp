#include "app/BatchRun.h"

#include "app/Kormilm2.h"
#include "data/MessageBox.h"
#include "data/qor/TqorDatabase.h"

#include <QCheckBox>
#include <QScopeGuard>

#include <cstdio>

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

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

// The window's boxes as the command line sets them; the others keep the
// defaults the window opens with.
void SetChoice(TFormkormil& window, const CommandLine::BatchChoice& choice) {
  window.CheckInfo->setChecked(choice.reference);
  window.CheckObjs->setChecked(choice.cardFile);
  if (choice.skipRetired) window.CheckNoOut->setChecked(true);
  if (choice.continueOnError) window.CheckStopErr->setChecked(false);
  if (choice.log) window.CheckLog->setChecked(true);
}

// The database's own reasons for what failed, which no message box names:
// a table that could not be opened, changes that could not be saved.
void WriteReasons(const TqorDatabase& database) {
  for (const QString& reason : database.FailureNotes())
    Write(stderr, QStringLiteral("kormil: причина: ") + Escaped(reason) + QLatin1Char('\n'));
  if (database.FailuresNotNoted() > 0)
    Write(stderr, QStringLiteral("kormil: и еще причин: %1").arg(database.FailuresNotNoted()) + QLatin1Char('\n'));
}

}  // namespace

QString BatchRun::BoxLine(const QString& text, const QString& caption, int flags) {
  return Escaped(caption) + QLatin1Char('\t') + QString::number(flags) + QLatin1Char('\t') + Escaped(text);
}

int BatchRun::Exec() const {
  SetMessageBoxHandler([](const QString& text, const QString& caption, int flags) {
    Write(stderr, BoxLine(text, caption, flags) + QLatin1Char('\n'));
    return 1;  // confirmed, as the only button would be
  });
  const auto restoreBoxes = qScopeGuard([] { SetMessageBoxHandler(nullptr); });

  TqorDatabase database;
  qorDB = &database;
  const auto releaseDatabase = qScopeGuard([] { qorDB = nullptr; });
  if (!database.SetEngineFor(commandLine_.Database())) return kExitFailure;

  TFormkormil window;
  Formkormil = &window;
  const auto releaseWindow = qScopeGuard([] { Formkormil = nullptr; });
  SetChoice(window, commandLine_.Choice());
  window.ButtonDOClick();

  if (commandLine_.Choice().log) {
    const QStringList lines = window.LogLines();
    if (!lines.isEmpty()) Write(stdout, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
  }
  // A step that fails shows no box of its own: say at least why the exit
  // code is 1.
  const TFormkormil::CommandOutcome& outcome = window.LastCommand();
  if (outcome.ran && outcome.error != teNoError)
    Write(stderr, QStringLiteral("kormil: перенос завершен с ошибкой: ") + TransferErrorText(outcome.error) +
                      QLatin1Char('\n'));
  WriteReasons(database);
  return outcome.Succeeded() ? kExitSuccess : kExitFailure;
}
