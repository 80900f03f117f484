// The frame every engine's store runs in: the order of its steps, the undo
// after any failure, the progress told, the point where the save hook
// holds, and the checks of what a statement did.
#include "data/qor/QorStoreFrame.h"
#include "data/store/QorRowSet.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The save hook is read once per process, at the first save: the hold is
// set for the table HELD before any test stores anything.
class HoldEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The value joins the table's name and the path of the hold file with a colon. It has to be in
    // the environment before the first save of the process, because a later change would not be
    // read.
    qputenv("KORMIL_PAUSE_INSIDE_SAVE", (QStringLiteral("HELD:") + File()).toUtf8());
  }
  static QString File() { return dir_.filePath(QStringLiteral("held")); }

 private:
  // Static, so that a test reaches the path through File() without holding the environment object.
  // The directory lives until the process ends and is removed with this object.
  static QTemporaryDir dir_;
};

QTemporaryDir HoldEnvironment::dir_;
// Registered while statics are initialised, so SetUp runs before the first test. GoogleTest takes
// ownership of the object; it must not be deleted here.
const ::testing::Environment* const kHold = ::testing::AddGlobalTestEnvironment(new HoldEnvironment);

// What the steps did, in order.
class Journal {
 public:
  void Add(const QString& entry) {
    // The hold test adds entries from two threads, the one that stores and the one that releases
    // it, so each access takes the lock.
    const std::lock_guard<std::mutex> lock(mutex_);
    entries_ << entry;
  }
  QStringList Entries() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  QStringList entries_;
};

// The entries as one text, readable in a failure's message.
std::string Shown(const QStringList& entries) { return entries.join(QStringLiteral(", ")).toStdString(); }

// The names returned here are the words the expected journals are written in; changing one means
// changing those lists too.
QString KindName(QorChangeBatch::Kind kind) {
  switch (kind) {
    case QorChangeBatch::Kind::Delete: return QStringLiteral("delete");
    case QorChangeBatch::Kind::Update: return QStringLiteral("update");
    case QorChangeBatch::Kind::Insert: return QStringLiteral("insert");
  }
  return QString();
}

// Steps that write their names into the journal, and the one named fails.
QorStoreFrame::Steps JournalSteps(Journal& journal, QorProgress& progress, const QString& failing) {
  // The name is journalled before the throw, so a failing step still shows in the journal. The
  // failing name is captured by value because the steps outlive this call; the journal is captured
  // by reference and has to outlive them.
  const auto step = [&journal, failing](const QString& name) {
    journal.Add(name);
    if (name == failing) throw TqorError(QStringLiteral("%1 failed").arg(name));
  };
  QorStoreFrame::Steps steps;
  steps.begin = [step] { step(QStringLiteral("begin")); };
  steps.deleteReplaced = [step] { step(QStringLiteral("replace")); };
  // Rows are counted only after the step succeeded, so a failing batch adds nothing. A delete has
  // its rows in keyRows alone, the other kinds in rows.
  steps.storeBatch = [step, &progress](const QorChangeBatch& batch) {
    step(KindName(batch.kind));
    progress.Add(batch.kind == QorChangeBatch::Kind::Delete ? batch.keyRows.size() : batch.rows.size());
  };
  steps.keep = [step] { step(QStringLiteral("keep")); };
  // Bypasses the failing check: the undo itself is never made to fail.
  steps.undo = [&journal] { journal.Add(QStringLiteral("undo")); };
  return steps;
}

// A delete fills only keyRows, an insert only rows, and an update both with the same numbers:
// Update with {0} gives rows {0} and keyRows {0}.
QorChangeBatch Batch(QorChangeBatch::Kind kind, std::vector<uint32_t> rows) {
  QorChangeBatch batch;
  batch.kind = kind;
  (kind == QorChangeBatch::Kind::Delete ? batch.keyRows : batch.rows) = std::move(rows);
  if (kind == QorChangeBatch::Kind::Update) batch.keyRows = batch.rows;
  return batch;
}

// The update of one row and the insert of two make the total 3, told as 0/3 once begin has
// succeeded and as 3/3 only after keep. A refused begin is followed by no undo, since there is
// nothing to take back, while a failed keep still is.
TEST(StoreFrameTest, RunsTheStepsInOrderAndUndoesTheStoreAfterAnyFailure) {
  struct Case {
    const char* name;
    bool replaces;
    bool batches;  // an update of one row, then an insert of two
    const char* failing;
    QStringList journal;  // the steps, and the progress told as "done/total"
  };
  const Case cases[] = {
      {"stored", false, true, "", {"begin", "0/3", "update", "insert", "keep", "3/3"}},
      {"begin refused", false, true, "begin", {"begin"}},
      {"second batch failed", false, true, "insert", {"begin", "0/3", "update", "insert", "undo"}},
      {"keep failed", false, true, "keep", {"begin", "0/3", "update", "insert", "keep", "undo"}},
      {"replaced, no rows", true, false, "", {"begin", "replace", "keep", "0/0"}},
      {"replaced, then stored", true, true, "", {"begin", "0/3", "replace", "update", "insert", "keep", "3/3"}},
      {"replace failed", true, true, "replace", {"begin", "0/3", "replace", "undo"}},
  };
  for (const Case& c : cases) {
    QorChangeSet changes;
    changes.table = QStringLiteral("BF_S");
    changes.replacesAll = c.replaces;
    if (c.batches)
      changes.batches = {Batch(QorChangeBatch::Kind::Update, {0}), Batch(QorChangeBatch::Kind::Insert, {1, 2})};
    Journal journal;
    QorProgress progress;
    // Progress goes into the same journal as the steps, so its place among them is checked too.
    progress.SetListener([&](uint64_t done, uint64_t total) { journal.Add(QStringLiteral("%1/%2").arg(done).arg(total)); });
    const QString failing = QString::fromLatin1(c.failing);
    const QorStoreFrame frame(JournalSteps(journal, progress, failing));
    try {
      frame.Run(changes, progress);
      // Reached only when nothing was thrown, which is right just for the cases that name no
      // failing step.
      EXPECT_TRUE(failing.isEmpty()) << c.name;
    } catch (const TqorError& error) {
      EXPECT_EQ(error.Message(), failing + QStringLiteral(" failed")) << c.name;
    }
    EXPECT_EQ(Shown(journal.Entries()), Shown(c.journal)) << c.name;
  }
}

// The store creates the file after the first batch and waits until it is gone. The second thread
// notes what it read and then removes the file, so its entry must fall between the delete and the
// insert.
TEST(StoreFrameTest, TheSaveHookHoldsTheStoreAfterItsFirstBatch) {
  Journal journal;
  // Stands for the test that ends the program while the store is held.
  std::thread holder([&journal] {
    // The deadline keeps a hold that never comes from hanging the test: the open then fails and
    // the journal lacks its entry.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!QFile::exists(HoldEnvironment::File()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QFile held(HoldEnvironment::File());
    if (!held.open(QIODevice::ReadOnly)) return;
    // Noted before the file is removed; the other way round, the insert could get into the journal
    // first. The file holds the table's name, hence "held held".
    journal.Add(QStringLiteral("held ") + QString::fromUtf8(held.readAll()));
    held.close();
    held.remove();
  });
  QorChangeSet changes;
  // Lower case here, while the hook was set for HELD: the hold is expected all the same.
  changes.table = QStringLiteral("held");
  changes.batches = {Batch(QorChangeBatch::Kind::Delete, {0}), Batch(QorChangeBatch::Kind::Insert, {1})};
  QorProgress progress;
  QorStoreFrame(JournalSteps(journal, progress, QString())).Run(changes, progress);
  holder.join();
  EXPECT_EQ(Shown(journal.Entries()), "begin, delete, held held, insert, keep");
}

TEST(StoreFrameTest, ChecksWhatAStatementDidInTheWordsOfEveryEngine) {
  QorRowSet rows;
  rows.AddColumn(QStringLiteral("ID"), TqorFieldType::Text);
  // This becomes row 0, the row the key checks below are given and whose text their messages
  // quote.
  rows.Column(0).AppendText("К-7");
  const QorColumn& key = rows.Column(0);
  struct Case {
    const char* name;
    std::function<void()> check;
    const char* message;  // empty: passes
  };
  // The counts are passed as expected, then actual: 4 and 3 read "ожидалось 4, записано 3". For a
  // key, the last number is how often it was found; 0 and 2 both fail, and only 0 adds the
  // possible causes.
  const Case cases[] = {
      {"all written", [] { QorStoreFrame::CheckWritten("BF_S", 4, 4); }, ""},
      {"rows skipped", [] { QorStoreFrame::CheckWritten("BF_S", 4, 3); },
       "Сохранение в BF_S: триггер или ограничение таблицы BF_S пропустил строки: ожидалось 4, записано 3"},
      {"key found once", [&] { QorStoreFrame::CheckKeyFoundOnce("BF_S", key, 0, 1); }, ""},
      {"key not found", [&] { QorStoreFrame::CheckKeyFoundOnce("BF_S", key, 0, 0); },
       "Сохранение в BF_S: запись с ключом \"К-7\" найдена 0 раз вместо одного (ее нет в таблице, или ее пропустил "
       "триггер таблицы)"},
      {"key found twice", [&] { QorStoreFrame::CheckKeyFoundOnce("BF_S", key, 0, 2); },
       "Сохранение в BF_S: запись с ключом \"К-7\" найдена 2 раз вместо одного"},
      {"all changed", [] { QorStoreFrame::CheckChanged("BF_S", 3, 3); }, ""},
      {"fewer changed", [] { QorStoreFrame::CheckChanged("BF_S", 3, 2); }, "Сохранение в BF_S: изменено записей 2 вместо 3"},
  };
  for (const Case& c : cases) {
    // Stays empty when the check does not throw, which is what a passing case expects.
    QString message;
    try {
      c.check();
    } catch (const TqorError& error) {
      message = error.Message();
    }
    EXPECT_EQ(message.toStdString(), c.message) << c.name;
  }
}

// With a note, its text is appended to the engine's reason and its key goes into the facts;
// without one, the reason stays as it was and the key is empty.
TEST(StoreFrameTest, AKeyClashCarriesTheNoteOnItsKeyWhereTheStoreFoundOne) {
  const QString reason = QStringLiteral("Сохранение в BF_S: UNIQUE constraint failed: BF_S.ID");
  const QorKeyNote twice{QorKeyNote::Kind::TwiceInSave, QStringLiteral("7")};
  const TqorError told = QorStoreFrame::KeyClash(reason, {}, twice);
  EXPECT_EQ(told.Message(), reason + twice.Text());
  EXPECT_EQ(told.Facts().key, QStringLiteral("7"));
  EXPECT_TRUE(told.Facts().keyTwiceInSave);
  const TqorError untold = QorStoreFrame::KeyClash(reason, {}, std::nullopt);
  EXPECT_EQ(untold.Message(), reason);
  EXPECT_TRUE(untold.Facts().key.isEmpty());
}

}  // namespace
