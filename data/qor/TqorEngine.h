#pragma once

#include "data/qor/QorChangeSet.h"
#include "data/qor/QorProgress.h"
#include "data/store/QorRowSet.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// What a database engine does for the dataset layer: connect, run a query
// and deliver its typed rows, and store a set of changes in one transaction.
// Every failure throws TqorError with the engine's reason, never a password.
class TqorEngine {
 public:
  virtual ~TqorEngine() = default;

  // A short name of the engine and its database, safe to show.
  virtual QString Description() const = 0;
  // The database as the people who run the program know it, for the
  // window's title: a file's name, a database and its server, a data
  // source. Never a password.
  virtual QString DatabaseTitle() const { return Description(); }
  virtual void Connect() = 0;
  // Connect, with a password the user typed for this one connect: the engine
  // keeps it no longer than the connect lasts. An engine that takes no
  // password this way connects as Connect does.
  virtual void ConnectWithPassword(const QString& /*password*/) { Connect(); }
  virtual void Disconnect() = 0;
  virtual bool IsConnected() const = 0;
  // Runs the query and appends its columns and rows to an empty row set.
  virtual void Select(const QString& sql, QorRowSet& rows) = 0;
  // Stores all changes inside one transaction, after deleting first the
  // rows the change set replaces (every row of the table, or those of its
  // scope); on any failure the whole transaction is rolled back and
  // TqorError is thrown.
  virtual void Store(const QorChangeSet& changes) = 0;
  // A table, schema or column name as this engine's statements take it,
  // quoted so that it can mean nothing but that name.
  virtual QString QuoteIdentifier(const QString& name) const = 0;
  // Whether no two rows of the table can share their values of the given
  // columns: a primary key or a unique index (not a partial one) lies on
  // them or on some of them. None for a table that is not there.
  virtual std::optional<bool> KeyIsUnique(const QString& table, const QStringList& columns) = 0;
  // The names of the columns a query would give, found by preparing it
  // without running it: no row is read and nothing is written. Throws
  // TqorError with the engine's reason when the query cannot be prepared
  // (a table or column it names is not there, say).
  virtual QStringList QueryColumns(const QString& sql) = 0;
  // The columns of the table (or view) the engine's statements mean by
  // this name, found as Store finds its table, spelled as the table
  // spells them. None for a table that is not there.
  virtual std::optional<QStringList> TableColumns(const QString& table) = 0;
  // A column and its type as the database names it.
  struct ColumnType {
    QString column;
    QString type;
  };
  // Of the given columns of a table (letter case ignored), those whose type
  // would not keep a date-time written into them to the millisecond: on
  // PostgreSQL a date or a time of day, which drop a part of it, and a
  // timestamp of fewer than three digits of a second, which rounds it
  // (timestamp(0) makes 9999-12-31 23:59:59.999 a moment of the year
  // 10000). Empty where every one keeps it, or where the engine cannot tell:
  // SQLite keeps the text it is given whatever type a column declares, and
  // ODBC drivers do not tell a column's precision alike.
  virtual std::vector<ColumnType> CoarseDateTimeColumns(const QString& /*table*/, const QStringList& /*columns*/) {
    return {};
  }

  // The command's own transaction. While it is open, each Store is a part
  // of it: kept when the store succeeds, undone alone when it fails (a
  // savepoint), and nothing reaches the database for good until the
  // transaction ends with commit. Ending it without commit, disconnecting,
  // or the program dying on the way undoes every store of the command.
  // Throws TqorError when the engine cannot open one or the commit fails
  // (then nothing is kept).
  virtual void BeginCommand() = 0;
  virtual void EndCommand(bool commit) = 0;
  bool InCommand() const { return inCommand_; }
  // Whether the command's transaction, open as far as the program goes, is
  // gone for the database: lost with the connection, rolled back by a
  // failure, or aborted by a failed statement, so that nothing more can be
  // read in it and nothing of it can be kept.
  virtual bool CommandLost() const { return false; }
  // Whether the data source has transactions at all.
  virtual bool HasTransactions() const { return true; }
  // The product whose SQL the database speaks ("SQLite", "PostgreSQL", or
  // the name an ODBC source gives its DBMS), for queries beyond the plain
  // SELECT of the transfers; empty when the engine cannot tell.
  virtual QString DbmsName() const { return QString(); }
  // How many significant digits of a stored double a query gives back: all
  // of them, unless the engine reads numbers through a text of its driver.
  virtual int RealDigits() const { return 17; }

  // The database file of an embedded engine, empty for a server; and a copy
  // of the whole database into a new file at path, taken while it is in use.
  // The copy waits for another program's lock no longer than a statement
  // does, and then throws TqorLockError.
  virtual QString DatabaseFile() const { return QString(); }
  virtual void BackUpTo(const QString& /*path*/) {}
  // Why the program makes no copy of a database without a file it knows,
  // in words for the user.
  virtual QString NoCopyReason() const {
    return QStringLiteral("база данных на сервере, копию делают средствами сервера");
  }

  // A second connection to the same database, to read what is committed
  // on another thread beside this one; none where the engine cannot open
  // one unasked (a password the user typed for this one, a database only
  // this connection sees) or offers none.
  virtual std::unique_ptr<TqorEngine> Reader() const { return nullptr; }

  // The rows a running Select has read, or a running Store has stored.
  QorProgress& Progress() { return progress_; }

 protected:
  QorProgress progress_;
  bool inCommand_ = false;
};
