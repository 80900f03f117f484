// The norms and the classification share BF_Norm, told apart by their book
// ("i" and "c"). Rerun with --replace after a clean migration, each step
// deletes only its own book's rows, in the transaction of its own save: a
// save that fails, or a step that fails before it, keeps that book's rows,
// the book saved before it holds the new rows, and rows of any other book
// stay. The held rows are told per table and book, when the run refuses to
// touch them and when it replaces them. Each case runs the built program in
// batch mode on every engine.
#include "tests/ProgramRun.h"
#include "tests/SmallFixture.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"
#include "transfer/TransferError.h"

#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Rows of the earlier runs are marked, so that new rows cannot pass for them.
const QString kMarkOldRows = QStringLiteral("UPDATE BF_Norm SET use_Max = 999");
const QString kOtherBook = QStringLiteral("INSERT INTO BF_Norm (book_ID, ID, Name) VALUES ('x', 'X1', 'чужая книга')");
const QString kHeld = QStringLiteral("BF_O (2 записи), BF_Norm, книга «i» (2 записи), книга «c» (5 записей)");

// A trigger that refuses every new row of one book.
QStringList RefuseBook(TestEngineKind kind, const QString& book) {
  const QString refusal = QStringLiteral("книга %1 не принимается").arg(book);
  if (kind != TestEngineKind::Postgres)
    return {QStringLiteral("CREATE TRIGGER refuse_book BEFORE INSERT ON BF_Norm WHEN NEW.book_ID = '%1' BEGIN "
                           "SELECT RAISE(ABORT, '%2'); END")
                .arg(book, refusal)};
  return {QStringLiteral("CREATE FUNCTION refuse_book() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN IF NEW.book_id = "
                         "'%1' THEN RAISE EXCEPTION '%2'; END IF; RETURN NEW; END$$")
              .arg(book, refusal),
          QStringLiteral("CREATE TRIGGER refuse_book BEFORE INSERT ON BF_Norm FOR EACH ROW EXECUTE FUNCTION refuse_book()")};
}

enum Engines : unsigned { kOnSqlite = 1, kOnPostgres = 2, kOnOdbc = 4, kEveryEngine = 7 };

struct BookCase {
  const char* name;
  unsigned engines;
  // What is planted before the rerun.
  std::function<QStringList(TestEngineKind)> plant;
  TransferError error;
  QString reason;  // in the run's "kormil: причина:" lines
  bool newNorms, newClassification;  // else each book keeps its earlier rows
};

const std::vector<BookCase> kCases = {
    {"BothSaved", kEveryEngine, [](TestEngineKind) { return QStringList(); }, teNoError, QString(), true, true},
    {"ClassificationSaveRefused", kEveryEngine, [](TestEngineKind kind) { return RefuseBook(kind, "c"); }, teApply,
     "книга c не принимается", true, false},
    // The code's bytes are not UTF-8: its record fails, and the step stops
    // before its save.
    {"ClassificationCodeNotUtf8", kOnSqlite | kOnOdbc,
     [](TestEngineKind) { return QStringList{"INSERT INTO Codes VALUES ('C3', 'S1', CAST(X'C328' AS TEXT))"}; },
     teRecord, "Code", true, false},
    {"NormsSaveRefused", kEveryEngine, [](TestEngineKind kind) { return RefuseBook(kind, "i"); }, teApply,
     "книга i не принимается", false, false},
};

// The program in batch mode on the test's database, choosing the reference
// books; on PostgreSQL in the test's schema.
ProgramRun Migrate(TestDatabase& db, const QStringList& options) {
  QProcessEnvironment extra;
  if (db.Kind() == TestEngineKind::Postgres) extra.insert(QStringLiteral("PGOPTIONS"), "-c search_path=" + db.Schema());
  return RunProgram(QStringList{"--batch", "--database", db.DatabaseName(), "--reference", "--no-backup", "--log"} +
                        options,
                    extra);
}

QStringList Book(TestDatabase& db, const QString& book) {
  return db.Rows("SELECT * FROM BF_Norm WHERE book_ID = '" + book + "' ORDER BY ID");
}

class ReplacedBookTest : public ::testing::TestWithParam<std::tuple<BookCase, TestEngineKind>> {};

TEST_P(ReplacedBookTest, KeepsTheBookWhoseStepFailedAndEveryOtherBook) {
  const auto& [c, kind] = GetParam();
  TestDatabase db(kind);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  const ProgramRun clean = Migrate(db, {});
  ASSERT_EQ(clean.exitCode, 0) << clean.Streams().toStdString();
  db.ExecAll({kMarkOldRows, kOtherBook});
  const QStringList norms = Book(db, "i"), classification = Book(db, "c"), other = Book(db, "x");
  db.ExecAll(c.plant(kind));

  // Told neither to replace nor to add, the run names what is held and
  // writes nothing.
  const ProgramRun refused = Migrate(db, {});
  EXPECT_EQ(refused.exitCode, 1) << refused.Streams().toStdString();
  EXPECT_TRUE(refused.err.contains("в новых таблицах уже есть записи: " + kHeld + ". Укажите --replace"))
      << refused.Streams().toStdString();

  const ProgramRun run = Migrate(db, {"--replace"});

  EXPECT_EQ(run.exitCode, c.error == teNoError ? 0 : 1) << run.Streams().toStdString();
  EXPECT_TRUE(run.out.contains("Записи, которые уже были в новых таблицах, заменяются перенесенными: " + kHeld))
      << run.Streams().toStdString();
  if (c.error != teNoError) {
    const QStringList lines = run.err.split('\n');
    const QString failed = c.error == teApply ? "не удалось сохранить данные переноса" : "ошибка переноса данных";
    EXPECT_TRUE(lines.contains("kormil: перенос завершен с ошибкой: " + failed))
        << run.Streams().toStdString();
    EXPECT_FALSE(lines.filter(QRegularExpression("^kormil: причина: .*" + QRegularExpression::escape(c.reason)))
                     .isEmpty())
        << run.Streams().toStdString();
  }
  const std::map<std::string, QStringList> parts = Parts(db);
  const std::map<std::string, QStringList>& complete = CompleteResult(kind);
  EXPECT_EQ(parts.at("BF_O"), complete.at("BF_O"));
  if (c.newNorms) {
    EXPECT_EQ(parts.at("BF_Norm i"), complete.at("BF_Norm i"));
  } else {
    EXPECT_EQ(Book(db, "i"), norms);
  }
  if (c.newClassification) {
    EXPECT_EQ(parts.at("BF_Norm c"), complete.at("BF_Norm c"));
  } else {
    EXPECT_EQ(Book(db, "c"), classification);
  }
  EXPECT_EQ(Book(db, "x"), other);
}

std::vector<std::tuple<BookCase, TestEngineKind>> BookCases() {
  std::vector<std::tuple<BookCase, TestEngineKind>> cases;
  for (const BookCase& c : kCases)
    for (const auto& [kind, engine] : {std::pair{TestEngineKind::Sqlite, kOnSqlite},
                                       std::pair{TestEngineKind::Postgres, kOnPostgres},
                                       std::pair{TestEngineKind::Odbc, kOnOdbc}})
      if ((c.engines & engine) != 0) cases.emplace_back(c, kind);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplacedBookTest, ::testing::ValuesIn(BookCases()), [](const auto& test) {
  return std::string(std::get<0>(test.param).name) + "_" + EngineName(std::get<1>(test.param));
});

}  // namespace
