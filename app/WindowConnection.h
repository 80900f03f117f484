#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;
class TFormkormil;
class TqorDatabase;
class TqorEngine;

// How the window reaches its database. A database named on the command
// line gets its engine and is connected before the window shows; one that
// cannot be reached is told, and the window opens all the same, so that
// "Выполнить" tries again. Without one, an SQLite file is chosen when the
// command first connects, in a file dialog that does not offer the
// program's own copies of databases; cancelling it ends the command with
// nothing done. A server that wants a password none was given for asks
// the user for it; it is handed to that one connect and kept nowhere.
class WindowConnection {
 public:
  // The file chosen, empty when cancelled.
  using FileChooser = std::function<QString(QWidget* parent)>;
  // The password typed, none when cancelled; label says for what.
  using PasswordPrompt = std::function<std::optional<QString>(QWidget* parent, const QString& label)>;

  // Tests answer in the dialogs' place; an empty one restores the dialog.
  static void SetFileChooser(FileChooser chooser);
  static void SetPasswordPrompt(PasswordPrompt prompt);

  // Sets the window's database up (named: as the command line names it,
  // or empty), connects to a database named, names it in the window's
  // title and shows the window. Connects on the window's engine thread.
  static void Open(const QString& named, TqorDatabase& database, TFormkormil& window);

  // What the password prompt says, for a database of this engine.
  static QString PasswordLabel(const TqorEngine& engine);

 private:
  static QString ChooseFile(QWidget* window);
  static QString AskForFile(QWidget* parent);
  static std::optional<QString> AskForPassword(QWidget* parent, const QString& label);
};
