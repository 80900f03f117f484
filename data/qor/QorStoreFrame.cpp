/*
 * Drives one store through the engine's steps and turns the counts that statements report into
 * failures. Run opens the store, StoreAll writes it, and a throw from a step, the save hook or the
 * stop point ends in one handler that undoes the store and passes the same failure on. The static
 * checks signal by throwing, so a step that calls them gets the undo without code of its own.
 */
#include "data/qor/QorStoreFrame.h"

#include "data/qor/QorSaveHook.h"
#include "data/store/QorColumn.h"

void QorStoreFrame::Run(const QorChangeSet& changes, QorProgress& progress) const {
  // Stands outside the try: when begin throws, no store is open and undo is not called.
  steps_.begin();
  progress.Start(changes.RowCount());
  try {
    StoreAll(changes);
    // A stop asked after the last row is still in time: nothing is kept.
    progress.StopPoint();
    // Stays inside the try, so that a commit that fails is followed by undo too.
    steps_.keep();
    progress.Finish();
  } catch (...) {
    steps_.undo();
    throw;
  }
}

// The save hook holds the store once something of it is written, so that a
// test can end the program while the transaction is half written.
void QorStoreFrame::StoreAll(const QorChangeSet& changes) const {
  if (changes.replacesAll) steps_.deleteReplaced();
  for (const QorChangeBatch& batch : changes.batches) {
    steps_.storeBatch(batch);
    // Compares addresses, not contents, so a later batch with equal rows does not call the hook
    // again.
    if (&batch == &changes.batches.front()) QorSaveHook::InsideSave(changes.table);
  }
  if (changes.batches.empty()) QorSaveHook::InsideSave(changes.table);
}

QString QorStoreFrame::Saving(const QString& table) { return QStringLiteral("Сохранение в %1").arg(table); }

void QorStoreFrame::CheckRows(const QorChangeSet& changes) {
  if (changes.rows == nullptr) throw TqorError(Saving(changes.table) + QStringLiteral(": нет строк"));
}

void QorStoreFrame::CheckKeyFoundOnce(const QString& table, const QorColumn& key, uint32_t keyRow, int64_t found) {
  if (found == 1) return;
  throw TqorError(QStringLiteral("%1: запись с ключом \"%2\" найдена %3 раз вместо одного%4")
                      .arg(Saving(table), QString::fromUtf8(key.TextFormAt(keyRow)), QString::number(found),
                           found == 0 ? QStringLiteral(" (ее нет в таблице, или ее пропустил триггер таблицы)")
                                      : QString()));
}

void QorStoreFrame::CheckWritten(const QString& table, uint64_t expected, int64_t written) {
  // The sign is tested before the cast, since -1 would become a huge unsigned count. With 3
  // expected, both 2 and -1 throw.
  if (written >= 0 && static_cast<uint64_t>(written) == expected) return;
  throw TqorError(QStringLiteral("%1: триггер или ограничение таблицы %2 пропустил строки: ожидалось %3, записано %4")
                      .arg(Saving(table), table, QString::number(expected), QString::number(written)));
}

void QorStoreFrame::CheckChanged(const QString& table, uint64_t expected, int64_t changed) {
  if (changed >= 0 && static_cast<uint64_t>(changed) == expected) return;
  throw TqorError(QStringLiteral("%1: изменено записей %2 вместо %3")
                      .arg(Saving(table), QString::number(changed), QString::number(expected)));
}

QString QorStoreFrame::RecordNote(const QorChangeSet& changes, uint32_t row) {
  if (changes.keyColumn < 0) return QString();
  return QorKeyNote{QorKeyNote::Kind::Record, QString::fromUtf8(changes.rows->Column(changes.keyColumn).TextFormAt(row))}
      .Text();
}

TqorError QorStoreFrame::KeyClash(const QString& reason, TqorErrorFacts facts, const std::optional<QorKeyNote>& note) {
  // Without a note the facts keep the key the engine told, if any; with one, the note's key
  // replaces it.
  if (!note) return TqorError(reason, std::move(facts));
  facts.key = note->key;
  facts.keyTwiceInSave = note->kind == QorKeyNote::Kind::TwiceInSave;
  return TqorError(reason + note->Text(), std::move(facts));
}
