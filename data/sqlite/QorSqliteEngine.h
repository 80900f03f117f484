#pragma once

#include "data/qor/QorKeyNote.h"
#include "data/qor/TqorEngine.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

struct QorSqliteStatementDeleter {
  void operator()(sqlite3_stmt* statement) const;
};

// The embedded engine on the SQLite C library: it reads result columns
// straight into the typed store and saves with one prepared statement per
// kind of change. The database file must exist; it is never created here.
class QorSqliteEngine : public TqorEngine {
 public:
  using Statement = std::unique_ptr<sqlite3_stmt, QorSqliteStatementDeleter>;

  explicit QorSqliteEngine(QString path);
  ~QorSqliteEngine() override;
  QorSqliteEngine(const QorSqliteEngine&) = delete;
  QorSqliteEngine& operator=(const QorSqliteEngine&) = delete;

  QString Description() const override;
  // The file's name, without its folder.
  QString DatabaseTitle() const override;
  void Connect() override;
  void Disconnect() override;
  bool IsConnected() const override { return db_ != nullptr; }
  void Select(const QString& sql, QorRowSet& rows) override;
  void Store(const QorChangeSet& changes) override;
  QString QuoteIdentifier(const QString& name) const override;
  std::optional<bool> KeyIsUnique(const QString& table, const QStringList& columns) override;
  void BeginCommand() override;
  void EndCommand(bool commit) override;
  bool CommandLost() const override;
  QString DatabaseFile() const override;
  QString DbmsName() const override { return QStringLiteral("SQLite"); }
  void BackUpTo(const QString& path) override;
  std::unique_ptr<TqorEngine> Reader() const override;
  QStringList QueryColumns(const QString& sql) override;
  std::optional<QStringList> TableColumns(const QString& table) override;

  // How long a statement waits for another connection's lock, in
  // milliseconds; QorLockLimit's until it is set.
  void SetBusyTimeout(int milliseconds);

  // Whether connections on different threads run their queries side by
  // side. SQLite counts the memory it allocates under one lock of the whole
  // process unless told before its first use not to; the program tells it
  // as it starts (a program that used SQLite before cannot).
  static bool ThreadsRunSideBySide();

 private:
  static int BusyWait(void* self, int count);
  sqlite3& Handle() const;
  [[noreturn]] void Fail(const QString& what) const;
  struct Resolved {
    QString schema, name;
  };
  std::optional<Resolved> FindTable(const QString& table, bool views = false) const;
  Resolved ResolveTable(const QString& table) const;
  void CheckOrigin(const QorChangeSet& changes, const Resolved& target) const;
  // The rows of a statement on the schema, every value as text.
  std::vector<QStringList> Query(const char* sql, const QStringList& params) const;
  // A query prepared for Select: exactly one statement.
  Statement PrepareQuery(const QString& sql);
  Statement Prepare(const QString& sql, const QString& table);
  void StoreBatch(const QorChangeSet& changes, const QorChangeBatch& batch, const QString& table);
  // The rows a replacing change set deletes before its batches.
  void DeleteReplaced(const QorChangeSet& changes, const QString& table, const QString& saving);
  void Exec(const QString& sql, const QString& what);
  void BeginStore(const QString& saving);
  void KeepStore(const QString& saving);
  void UndoStore();
  // Throws the reason of a failed statement of a batch, which stored count
  // rows from first on.
  [[noreturn]] void FailStatement(const QorChangeSet& changes, const QorChangeBatch& batch, const QString& table,
                                  size_t first, size_t count);
  // The key that broke a unique key, whose columns the engine's words name,
  // among the rows of an insert batch: those of the failed statement
  // (first to end) that the table holds already, or else two of those up to
  // end that share it.
  std::optional<QorKeyNote> FindClash(const QorChangeSet& changes, const QorChangeBatch& batch, const QString& table,
                                      const QString& said, size_t first, size_t end);
  // The record of a failed insert statement that a trigger or a constraint
  // refused: the statement's rows inserted again one by one, all of it
  // undone, the first that fails is it.
  std::optional<QorKeyNote> FindRefused(const QorChangeSet& changes, const QorChangeBatch& batch, const QString& table,
                                        size_t first, size_t count);

  QString path_;
  sqlite3* db_ = nullptr;
  int busyTimeout_;
  QElapsedTimer busySince_;  // the wait for a lock under way
  bool commandLost_ = false;  // the command's transaction ended by a failure
};
