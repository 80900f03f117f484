#pragma once

#include "data/qor/TqorEngine.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// An engine that hands every call on to a real one and fails, when told to,
// one of them as a real engine fails it: a statement that the database
// refuses (TqorError), a lock that another program held too long
// (TqorLockError), or the connection lost (TqorError, and from then on every
// call fails alike, the real engine's transaction gone with it). Nothing
// else differs, so that the command above it can be run whole and its undo,
// its break-off and its advice seen on every engine, in the test's own
// process.
class FaultyEngine : public TqorEngine {
 public:
  // The calls a fault is counted on.
  enum class Call {
    Select,  // a query whose rows are read
    Store,   // a save of changes
    // What makes writes last: a save outside the command's transaction (its
    // own commit), or the end of that transaction with commit.
    Commit,
    Any,  // every call that reaches the database
  };
  enum class Failure { Statement, Busy, ConnectionLost };
  struct Fault {
    Call call = Call::Any;
    int nth = 1;  // the first counted call is 1
    Failure failure = Failure::Statement;
    // Only calls that name this table are counted (a save into it, a query
    // whose text names it, letter case ignored); empty: every call.
    QString table;
  };

  // The reason each failure gives after what failed ("Сохранение в BF_O: …").
  static QString Reason(Failure failure);

  explicit FaultyEngine(std::unique_ptr<TqorEngine> real);
  ~FaultyEngine() override;

  // The fault to strike; until then, and after a statement's fault has
  // struck, every call is the real engine's.
  void Arm(const Fault& fault) { fault_ = fault; }
  // How many times the armed fault has struck.
  int Struck() const { return struck_; }
  // Every call that reached the database, in order: "Select <sql>",
  // "Store <table>", "Begin", "Commit", "Rollback", "QueryColumns <sql>",
  // "TableColumns <table>", "KeyIsUnique <table>", "CoarseDateTimeColumns
  // <table>", "BackUpTo <path>". A rollback is never failed and never
  // counted: the real engines give up the transaction whatever the
  // database answers.
  const QStringList& Journal() const { return journal_; }

  QString Description() const override { return real_->Description(); }
  void Connect() override;
  void Disconnect() override;
  bool IsConnected() const override { return !lost_ && real_->IsConnected(); }
  void Select(const QString& sql, QorRowSet& rows) override;
  void Store(const QorChangeSet& changes) override;
  QString QuoteIdentifier(const QString& name) const override { return real_->QuoteIdentifier(name); }
  std::optional<bool> KeyIsUnique(const QString& table, const QStringList& columns) override;
  QStringList QueryColumns(const QString& sql) override;
  std::optional<QStringList> TableColumns(const QString& table) override;
  std::vector<ColumnType> CoarseDateTimeColumns(const QString& table, const QStringList& columns) override;
  void BeginCommand() override;
  void EndCommand(bool commit) override;
  bool CommandLost() const override { return inCommand_ && (lost_ || real_->CommandLost()); }
  bool HasTransactions() const override { return real_->HasTransactions(); }
  QString DbmsName() const override { return real_->DbmsName(); }
  int RealDigits() const override { return real_->RealDigits(); }
  QString DatabaseFile() const override { return real_->DatabaseFile(); }
  void BackUpTo(const QString& path) override;

 private:
  // Counts a call of the given kind (a call may be of two: a save outside
  // the command's transaction is also a commit) and tells whether the fault
  // strikes it. A lost connection strikes every call after it.
  std::optional<Failure> Count(Call kind, const QString& named, std::optional<Call> also = std::nullopt);
  // Whether the fault that struck is counted on commits.
  bool AtCommit() const { return fault_ && fault_->call == Call::Commit; }
  bool Names(const QString& text) const;
  // Fails the call as a real engine would, what failed leading the reason.
  [[noreturn]] void Fail(Failure failure, const QString& what);
  void Record(const QString& call) { journal_ << call; }

  std::unique_ptr<TqorEngine> real_;
  std::optional<Fault> fault_;
  int counted_ = 0;
  int struck_ = 0;
  bool lost_ = false;
  QStringList journal_;
};
