#include "app/WindowMain.h"

#include "app/CommandLine.h"
#include "app/Kormilm2.h"
#include "app/QtTranslations.h"
#include "app/UiThread.h"
#include "app/WindowMessageBox.h"
#include "data/MessageBox.h"
#include "data/qor/TqorDatabase.h"

#include <QApplication>
#include <QFileDialog>
#include <QScopeGuard>

#include <exception>

namespace {

constexpr int kExitFailure = 1;

// With --database, the engine named there, connected before the window shows
// so that the user only has to press "Выполнить"; without it, an SQLite file
// chosen when the command first connects. False when the database cannot be
// used (the reason has been shown). Runs on the window's engine thread,
// which makes the engine and opens its connection: the file dialog is shown
// on the window's thread.
bool ChooseDatabase(const CommandLine& commandLine, TqorDatabase& database, QWidget* window) {
  if (!commandLine.HasDatabase()) {
    database.SetDatabaseChooser([window] {
      return UiThread::Run(window, [window] {
        return QFileDialog::getOpenFileName(
            window, QStringLiteral("База данных"), QString(),
            QStringLiteral("Базы данных SQLite (*.db *.db3 *.sqlite *.sqlite3);;Все файлы (*)"));
      });
    });
    return true;
  }
  // The window's boxes show themselves on its thread, whichever thread asks.
  const MessageTeller tell = ProgramBoxTeller();
  return database.SetEngineFor(commandLine.Database(), tell) && database.Connect(tell);
}

int RunWindow(const CommandLine& commandLine) {
  TqorDatabase database;
  qorDB = &database;
  const auto releaseDatabase = qScopeGuard([] { qorDB = nullptr; });

  TFormkormil window;
  Formkormil = &window;
  // The connection goes where it was made, on the engine thread, before the
  // window and its thread do.
  const auto releaseWindow = qScopeGuard([&window, &database] {
    window.RunOnEngineThread([&database] { database.SetEngine(nullptr); });
    Formkormil = nullptr;
  });
  bool usable = false;
  window.RunOnEngineThread([&] { usable = ChooseDatabase(commandLine, database, &window); });
  if (!usable) return kExitFailure;

  window.show();
  return QApplication::exec();
}

void SetTitle() { QApplication::setApplicationDisplayName(ApplicationTitle()); }

}  // namespace

int KormilWindowMain(int& argc, char** argv, const CommandLine& commandLine) {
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
