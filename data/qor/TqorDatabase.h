#pragma once

#include "data/MessageBox.h"
#include "data/qor/TqorEngine.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QorSharedRead;
class TqorError;

// The one shared connection. The engine is chosen before Connect; without
// one, Connect asks the chooser for an SQLite file.
class TqorDatabase {
 public:
  TqorDatabase();
  ~TqorDatabase();
  TqorDatabase(const TqorDatabase&) = delete;
  TqorDatabase& operator=(const TqorDatabase&) = delete;

  void SetEngine(std::unique_ptr<TqorEngine> engine);
  // Chooses the engine for a database named on the command line (see
  // MakeEngine). A name it cannot use is told like a failed connection and
  // gives false; the name is kept, and each Connect tries it again (and
  // tells why it fails), so that the chooser is not asked in its place.
  bool SetEngineFor(const QString& database, const MessageTeller& tell = ProgramBoxTeller());
  TqorEngine* Engine() const { return engine_.get(); }
  // Asked for an SQLite file when no engine was chosen; an empty answer
  // (the dialog cancelled) fails the connection quietly: the user chose
  // nothing, and there is nothing to tell.
  void SetDatabaseChooser(std::function<QString()> chooser);
  // Asked for a password when the server wants one and none was given
  // (PGPASSWORD, the password file): none (the question cancelled) fails
  // the connection quietly; a password is given to that one connect and
  // then forgotten. Without an asker, the failure is told as any other.
  using PasswordAsker = std::function<std::optional<QString>(const TqorEngine& engine)>;
  void SetPasswordAsker(PasswordAsker asker);

  // Connects unless already connected. A failure is told as the box
  // "Не удалось подключиться к базе данных" with the engine's reason and
  // gives false. Hosts hand in their own Tell.
  bool Connect(const MessageTeller& tell = ProgramBoxTeller());
  void Disconnect();
  bool Connected() const;

  // The connected engine; throws TqorError when there is none.
  TqorEngine& ConnectedEngine() const;

  // Runs a query for a table: from the shared read where one is set and
  // serves it, on the connected engine otherwise. Throws TqorError.
  void Select(const QString& sql, QorRowSet& rows) const;
  // The read the tables' queries are served from first while it is set;
  // the one who sets it sets it back to none before it goes.
  void SetSharedRead(QorSharedRead* read) { sharedRead_ = read; }
  QorSharedRead* SharedRead() const { return sharedRead_; }

  // Why the work on this connection failed where the failure became a
  // result (a table that could not be opened, changes that could not be
  // saved): the engines' reasons, oldest first, each once, so that the user
  // can still be told afterwards. Only the first few are kept; the others
  // are counted. Connection failures are shown at once and not noted.
  void NoteFailure(const QString& reason);
  // The failure's reason as the dataset layer has it (FailureReason), and in
  // Russian, chosen by the kind where the engine told one; doing is what ran
  // out of memory, where it did.
  void NoteFailure(const std::exception& error, const QString& doing = QString());
  const QStringList& FailureNotes() const { return failureNotes_; }
  // Each note's reason as the user is told it (RussianReason).
  const QStringList& FailuresTold() const { return failuresTold_; }
  int FailuresNotNoted() const { return failuresNotNoted_; }
  void ClearFailureNotes();

 private:
  static void TellFailure(const TqorError& error, const MessageTeller& tell);
  // Makes the engine for the chooser's file or the name kept; false when
  // the chooser was cancelled.
  bool MakeMissingEngine();
  // Connects after a failure that wanted a password, with the one asked
  // for; false when the question was cancelled. Throws TqorError.
  bool ConnectWithAskedPassword(const TqorError& failure);
  void Note(const QString& reason, const QString& told);

  std::unique_ptr<TqorEngine> engine_;
  std::function<QString()> chooser_;
  PasswordAsker passwordAsker_;
  QString named_;  // a database named that gave no engine
  QorSharedRead* sharedRead_ = nullptr;
  QStringList failureNotes_;
  QStringList failuresTold_;
  int failuresNotNoted_ = 0;
};

// The connection every table component works through; may be null.
extern TqorDatabase* qorDB;

// Makes the engine for a database named on the command line: an SQLite file
// path, "postgresql://user@host:port/dbname", or "odbc:" followed by a DSN or
// an ODBC connection string. Throws TqorError for a name it cannot use. An
// SQLite file, also one named by an ODBC connection string for the SQLite
// driver, must be a file that can be read and written, in a folder that can
// be written (SQLite keeps its journal beside the file); nothing is ever
// created in its place.
std::unique_ptr<TqorEngine> MakeEngine(const QString& database);
