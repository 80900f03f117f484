#include "app/BatchRun.h"
#include "app/WindowMessageBox.h"
#include "app/CommandLine.h"
#include "app/Kormilm2.h"
#include "app/QtTranslations.h"
#include "app/VerifyRun.h"
#include "data/MessageBox.h"
#include "data/qor/TqorDatabase.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QScopeGuard>
#include <QStringList>

#include <cstdio>
#include <exception>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void Print(std::FILE* stream, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stream);
}

QStringList Arguments(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  return arguments;
}

// Without a display and without a platform chosen explicitly, Qt would stop
// with a message about its platform plugin; say instead how to open the
// window.
bool DisplayAvailable() {
  return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
         qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

// With --database, the engine named there, connected before the window shows
// so that the user only has to press "Выполнить"; without it, an SQLite file
// chosen when the command first connects. False when the database cannot be
// used (the reason has been shown).
bool ChooseDatabase(const CommandLine& commandLine, TqorDatabase& database, QWidget* window) {
  if (!commandLine.HasDatabase()) {
    database.SetDatabaseChooser([window] {
      return QFileDialog::getOpenFileName(
          window, QStringLiteral("База данных"), QString(),
          QStringLiteral("Базы данных SQLite (*.db *.db3 *.sqlite *.sqlite3);;Все файлы (*)"));
    });
    return true;
  }
  return database.SetEngineFor(commandLine.Database()) && database.Connect();
}

int RunWindow(const CommandLine& commandLine) {
  TqorDatabase database;
  qorDB = &database;
  const auto releaseDatabase = qScopeGuard([] { qorDB = nullptr; });

  TFormkormil window;
  Formkormil = &window;
  const auto releaseWindow = qScopeGuard([] { Formkormil = nullptr; });
  if (!ChooseDatabase(commandLine, database, &window)) return kExitFailure;

  window.show();
  return QApplication::exec();
}

void SetTitle() { QApplication::setApplicationDisplayName(ApplicationTitle()); }

// One command without a window; it shows nothing and needs no display,
// nor any of Qt's graphical parts.
int RunBatchApplication(int& argc, char* argv[], const CommandLine& commandLine) {
  QCoreApplication application(argc, argv);
  try {
    return BatchRun(commandLine).Exec();
  } catch (const std::exception& error) {
    Print(stderr, QStringLiteral("kormil: ") + QString::fromUtf8(error.what()) + QLatin1Char('\n'));
    return kExitFailure;
  }
}

int RunWindowApplication(int& argc, char* argv[], const CommandLine& commandLine) {
  if (!DisplayAvailable()) {
    Print(stderr, QStringLiteral(
                      "kormil: нет дисплея (не заданы ни DISPLAY, ни WAYLAND_DISPLAY), окно открыть "
                      "негде.\n"
                      "Запустите программу на рабочем столе или с виртуальным дисплеем:\n"
                      "  xvfb-run kormil --database ФАЙЛ\n"
                      "или выполните перенос без окна:\n"
                      "  kormil --database ФАЙЛ --batch --reference --log\n"));
    return kExitFailure;
  }
  QApplication application(argc, argv);
  InstallQtTranslations(application);  // without them, Qt's texts stay English
  SetTitle();
  InstallWindowMessageBoxes();
  try {
    return RunWindow(commandLine);
  } catch (const std::exception& error) {
    ShowMessageBox(QString::fromUtf8(error.what()), ApplicationTitle(), kMbIconStop);
    return 0;
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  const CommandLine commandLine(Arguments(argc, argv));
  if (!commandLine.Valid()) {
    Print(stderr, QStringLiteral("kormil: ") + commandLine.Error() + QStringLiteral("\n\n") +
                      CommandLine::Usage());
    return kExitUsage;
  }
  if (commandLine.VersionRequested()) {
    Print(stdout, CommandLine::Version());
    return 0;
  }
  if (commandLine.HelpRequested()) {
    Print(stdout, CommandLine::Usage());
    return 0;
  }
  if (commandLine.Batch()) return RunBatchApplication(argc, argv, commandLine);
  if (commandLine.Verify()) {
    QCoreApplication application(argc, argv);
    return RunVerify(commandLine);
  }
  return RunWindowApplication(argc, argv, commandLine);
}
