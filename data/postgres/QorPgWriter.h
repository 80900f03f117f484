#pragma once

#include "data/qor/QorChangeSet.h"
#include "data/qor/QorProgress.h"

#include <QString>

#include <cstdint>
#include <vector>

class QorPgSession;

// Stores a table's changes on PostgreSQL inside one transaction: inserts
// through COPY (or multi-row INSERT statements), updates and deletes as one
// statement per chunk of rows whose values travel as one JSON parameter
// typed by the table's own row type. Every statement's count of rows is
// checked against the rows it was given; any difference, or any failure,
// rolls the whole transaction back and throws TqorError.
//
// The table stored into is the relation the server finds for the same
// unquoted name that the program's queries use (folded to lower case, along
// the search path), never a table of another spelling.
class QorPgWriter {
 public:
  // progress counts the rows stored. Inside the command's transaction
  // (insideCommand) the store is a savepoint of it.
  QorPgWriter(QorPgSession& session, bool copyInserts, QorProgress& progress, bool insideCommand)
      : session_(session), copyInserts_(copyInserts), progress_(progress), insideCommand_(insideCommand) {}

  void Store(const QorChangeSet& changes);

 private:
  // The table a change set is stored into, as the database spells it.
  struct Target {
    QString name;    // for messages
    QString quoted;  // schema-qualified and quoted
    QString oid;
    // By column of the row set, empty for columns not stored: the names as
    // the table spells them, and quoted.
    std::vector<QString> names;
    std::vector<QString> columns;
    std::vector<bool> utc;  // timestamptz columns, whose date-times are UTC
    std::vector<uint32_t> types;  // the columns' type numbers
  };

  Target Resolve(const QorChangeSet& changes);
  void ResolveRelation(const QString& table, Target& target);
  void CheckOrigin(const QorChangeSet& changes, const Target& target);
  void ResolveColumns(const QorChangeSet& changes, Target& target);
  QString Saving(const Target& target) const;

  // The transaction of the store, or its savepoint inside the command's.
  void Begin(const Target& target);
  void Keep(const Target& target);
  // The rows a replacing change set deletes before its batches.
  void DeleteReplaced(const QorChangeSet& changes, const Target& target);
  void StoreBatch(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target);
  void InsertCopy(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target);
  void InsertMultiRow(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target);
  void InsertDefaults(const QorChangeBatch& batch, const Target& target);
  void StoreJsonChunks(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target);
  void StoreJsonChunk(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target,
                      const std::vector<uint32_t>& items);
  void Commit(const Target& target);
  void Undo(const Target& target);

  QorPgSession& session_;
  bool copyInserts_;
  QorProgress& progress_;
  bool insideCommand_;
};
