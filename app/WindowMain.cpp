#include "app/WindowMain.h"

#include "app/CommandLine.h"
#include "app/Kormilm2.h"
#include "app/QtTranslations.h"
#include "app/WindowConnection.h"
#include "app/WindowMessageBox.h"
#include "data/MessageBox.h"
#include "data/qor/TqorDatabase.h"

#include <QApplication>
#include <QScopeGuard>

#include <exception>

namespace {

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
  // A database that cannot be reached is told, and the window opens all
  // the same: its command tells why again, each time it is tried.
  WindowConnection::Open(commandLine.HasDatabase() ? commandLine.Database() : QString(), database, window);
  return QApplication::exec();
}

}  // namespace

int KormilWindowMain(int& argc, char** argv, const CommandLine& commandLine) {
  QApplication application(argc, argv);
  InstallQtTranslations(application);  // without them, Qt's texts stay English
  // No display name for the application: the platform would add it to every
  // title, the window's own ("Перенос данных ОФ — demo.db") as well, after
  // the title; the window and the boxes name the program in their titles.
  InstallWindowMessageBoxes();
  try {
    return RunWindow(commandLine);
  } catch (const std::exception& error) {
    ShowMessageBox(QString::fromUtf8(error.what()), ApplicationTitle(), kMbIconStop);
    return 0;
  }
}
