/*
 * Wires the window's dialogs into its database and opens the window. Open gives the database a
 * password asker and, when no database is named, a file chooser; both go through UiThread::Run,
 * since the dialogs must run on the window's thread whichever thread asks. An answer set by a test
 * is looked up at each asking, so it can be changed between two.
 */
#include "app/WindowConnection.h"

#include "app/DatabaseFileFilter.h"
#include "app/Kormilm2.h"
#include "app/UiThread.h"
#include "data/MessageBox.h"
#include "data/qor/TqorDatabase.h"
#include "transfer/BackupCopy.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>

namespace {

// A static inside a function is made at its first use, so setting a chooser does not depend on the
// order in which globals are built.
WindowConnection::FileChooser& TestChooser() {
  static WindowConnection::FileChooser chooser;
  return chooser;
}

WindowConnection::PasswordPrompt& TestPrompt() {
  static WindowConnection::PasswordPrompt prompt;
  return prompt;
}

const QString kDatabaseFilter =
    QStringLiteral("Базы данных SQLite (*.db *.db3 *.sqlite *.sqlite3);;Все файлы (*)");

}  // namespace

void WindowConnection::SetFileChooser(FileChooser chooser) { TestChooser() = std::move(chooser); }

void WindowConnection::SetPasswordPrompt(PasswordPrompt prompt) { TestPrompt() = std::move(prompt); }

void WindowConnection::Open(const QString& named, TqorDatabase& database, TFormkormil& window) {
  QWidget* const parent = &window;
  // The asker keeps the window's address, so the window must be there whenever the database asks.
  // The label can go by reference, as Run returns only after the answer.
  database.SetPasswordAsker([parent](const TqorEngine& engine) {
    const QString label = PasswordLabel(engine);
    return UiThread::Run(parent, [parent, &label] { return AskForPassword(parent, label); });
  });
  if (named.isEmpty()) {
    database.SetDatabaseChooser([parent] { return UiThread::Run(parent, [parent] { return ChooseFile(parent); }); });
  } else {
    // The window's boxes show themselves on its thread, whichever thread
    // asks. A failure has been told; the command tells it again.
    window.RunOnEngineThread([&database, &named] {
      const MessageTeller tell = ProgramBoxTeller();
      // Without an engine for the name no connect is tried.
      if (database.SetEngineFor(named, tell)) database.Connect(tell);
    });
  }
  window.ShowDatabaseInTitle();
  window.show();
}

QString WindowConnection::PasswordLabel(const TqorEngine& engine) {
  return QStringLiteral("Сервер просит пароль для подключения к базе данных %1.\nПароль:").arg(engine.DatabaseTitle());
}

// A copy named by hand, past the dialog's filter, is refused and the
// dialog shown again.
QString WindowConnection::ChooseFile(QWidget* window) {
  for (;;) {
    const QString file = TestChooser() ? TestChooser()(window) : AskForFile(window);
    // An empty answer is a cancel and ends the loop. The copy check gets the bare file name,
    // without its folder.
    if (file.isEmpty() || !BackupCopy::IsCopyName(QFileInfo(file).fileName())) return file;
    ShowMessageBox(QStringLiteral("Это копия базы данных, которую программа сделала сама: %1 — выберите саму базу "
                                  "данных, а копию оставьте на случай, если понадобится вернуть базу к ней")
                       .arg(QDir::toNativeSeparators(file)),
                   ApplicationTitle(), kMbIconExclamation);
  }
}

// The dialog of Qt itself: a platform's own dialog cannot be given a filter
// of the folder's files.
QString WindowConnection::AskForFile(QWidget* parent) {
  QFileDialog dialog(parent, QStringLiteral("База данных"), QString(), kDatabaseFilter);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // The dialog is the filter's parent and deletes it when it goes.
  dialog.setProxyModel(new DatabaseFileFilter(&dialog));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().constFirst();
}

std::optional<QString> WindowConnection::AskForPassword(QWidget* parent, const QString& label) {
  if (TestPrompt()) return TestPrompt()(parent, label);
  bool ok = false;
  QString password = QInputDialog::getText(parent, QStringLiteral("Пароль"), label, QLineEdit::Password, QString(), &ok);
  // None means cancelled; an empty password accepted with OK is still an answer and is returned as
  // one.
  if (!ok) return std::nullopt;
  return password;
}
