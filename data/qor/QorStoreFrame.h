#pragma once

#include "data/qor/QorChangeSet.h"
#include "data/qor/QorKeyNote.h"
#include "data/qor/QorProgress.h"
#include "data/qor/TqorError.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QorColumn;

// What every engine's Store does around its own statements, in one place:
// it opens the store (a transaction, or a savepoint of the command's), then,
// counting the rows stored, deletes what a replacing change set replaces,
// writes the batches in their order, holds the save hook after the first
// batch (or, without batches, after the delete), and keeps the store; on any
// failure it undoes the store and throws the failure on. The engine gives
// its own statements as steps.
//
// The checks of what a statement did, and the notes that name the record
// that failed, are here as well, so that every engine words them alike.
class QorStoreFrame {
 public:
  // The engine's own part of a store. Every step throws TqorError on
  // failure, except undo, which never throws: the reason of the first
  // failure is the one the store gives.
  struct Steps {
    std::function<void()> begin;           // a transaction, or a savepoint of the command's
    std::function<void()> deleteReplaced;  // the rows a replacing change set deletes first
    std::function<void(const QorChangeBatch&)> storeBatch;
    std::function<void()> keep;  // commit, or release the savepoint
    std::function<void()> undo;  // roll back the transaction, or to the savepoint
  };

  explicit QorStoreFrame(Steps steps) : steps_(std::move(steps)) {}

  // Stores a change set that is not empty, its rows counted by progress.
  void Run(const QorChangeSet& changes, QorProgress& progress) const;

  // What a store's messages begin with: "Сохранение в TABLE".
  static QString Saving(const QString& table);
  // Throws unless the change set has its rows.
  static void CheckRows(const QorChangeSet& changes);
  // Throws unless a statement that finds its record by the key (in keyRow
  // of the key column) found it exactly once.
  static void CheckKeyFoundOnce(const QString& table, const QorColumn& key, uint32_t keyRow, int64_t found);
  // Throws unless the inserts wrote every row they were given: a trigger or
  // a constraint of the table may skip rows without a failure.
  static void CheckWritten(const QString& table, uint64_t expected, int64_t written);
  // Throws unless a statement of several keyed rows changed each of them.
  static void CheckChanged(const QString& table, uint64_t expected, int64_t changed);

  // The note that names the key of the record in row whose statement
  // failed; empty where the rows have no key.
  static QString RecordNote(const QorChangeSet& changes, uint32_t row);
  // The failure of a broken unique key, with the note on its key where the
  // store could tell one.
  static TqorError KeyClash(const QString& reason, TqorErrorFacts facts, const std::optional<QorKeyNote>& note);

 private:
  void StoreAll(const QorChangeSet& changes) const;

  Steps steps_;
};
