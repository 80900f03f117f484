// Opening, saving and closing table components through the form template.
#include "data/FailureReason.h"
#include "data/SqlBuilder.h"
#include "data/T1.h"
#include "data/qor/TqorError.h"
#include "data/qor/TqorTable.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/TestDatabases.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

// Compared character for character with the box text, so the "\r\n " break and the blank before
// "!" are part of what DS_Open has to produce.
const QString kBuildError = "TForm_Template1::DS_Open :\r\n SQL string build error !";
const QString kActivateError = "TForm_Template1::DS_Open :\r\n DataSet activated error !";

// The user pointer goes through untouched. The tests below pass null for it and still get a query,
// so a null user is no reason for SelectAllFrom to fail; an empty table name is.
bool ItemsSql(void* user, QString& sql) { return SelectAllFrom(user, "items", sql); }
bool MissingTableSql(void* user, QString& sql) { return SelectAllFrom(user, "no_such_table", sql); }
// Returns false without writing to the string, which sends DS_Open down its build error path
// before any query exists.
bool FailingSql(void*, QString&) { return false; }

class DsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_DATABASE(db_);
    // Stored in the order 2, 1 on purpose: the first record then tells whether the index was
    // applied. Sorted by ID it is 'a', in storage order it is 'b'.
    db_.ExecAll({"CREATE TABLE items (ID VARCHAR PRIMARY KEY, Name VARCHAR)",
                 "INSERT INTO items VALUES ('2', 'b')", "INSERT INTO items VALUES ('1', 'a')"});
  }

  // Declared first and therefore destroyed last, so the database outlives the form and the table
  // that work on it.
  TestDatabase db_{TestEngineKind::Sqlite};
  TForm_Template1 form_;
  TqorTable table_;
  MessageBoxRecorder boxes_;
};

TEST_F(DsManagerTest, OpensThroughTheBuilderWithIndexNames) {
  ASSERT_TRUE(form_.DS_Open(&table_, "ID", SqlBuilder{ItemsSql, nullptr}, ProgramBoxTeller()));
  EXPECT_TRUE(table_.Active());
  EXPECT_EQ(table_.SQL(), QStringList{"SELECT * FROM items"});
  EXPECT_EQ(table_.IndexFieldNames(), QString("ID"));
  // Key 1 comes first under the ID index although it was inserted second.
  EXPECT_EQ(table_.FieldByName("Name").AsString(), QString("a"));
  EXPECT_TRUE(boxes_.Boxes().empty());
  // Opening again with other settings closes it first; empty names are kept as they are.
  ASSERT_TRUE(form_.DS_Open(&table_, "", SqlBuilder{ItemsSql, nullptr}, ProgramBoxTeller()));
  EXPECT_EQ(table_.IndexFieldNames(), QString());
  // With no index name the rows come as stored, so the record inserted first, key 2, is the
  // current one.
  EXPECT_EQ(table_.FieldByName("Name").AsString(), QString("b"));
}

TEST_F(DsManagerTest, BuilderFailureLeavesAnOpenTableAsItWas) {
  ASSERT_TRUE(form_.DS_Open(&table_, "ID", SqlBuilder{ItemsSql, nullptr}, ProgramBoxTeller()));
  // Asks for the index "Name", which must not reach the table: the builder has to run before
  // DS_Open closes or changes anything. The checks below still find the old query and the index
  // "ID".
  EXPECT_FALSE(form_.DS_Open(&table_, "Name", SqlBuilder{FailingSql, nullptr}, ProgramBoxTeller()));
  EXPECT_FALSE(form_.DS_Open(&table_, "Name", SqlBuilder{}, ProgramBoxTeller()));  // no function at all
  EXPECT_TRUE(table_.Active());
  EXPECT_EQ(table_.SQL(), QStringList{"SELECT * FROM items"});
  EXPECT_EQ(table_.IndexFieldNames(), QString("ID"));
  // One box for each of the two failed calls; an assertion, because the lines below index into the
  // list.
  ASSERT_EQ(boxes_.Boxes().size(), 2u);
  EXPECT_EQ(boxes_.Boxes()[0].text, kBuildError);
  EXPECT_EQ(boxes_.Boxes()[0].caption, QString("Перенос данных ОФ"));
  EXPECT_EQ(boxes_.Boxes()[0].flags, 16);
}

TEST_F(DsManagerTest, OpenFailureLeavesTheTableClosedWithTheNewQuery) {
  // Here the builder succeeds and the activation fails, so the new query and the index name are
  // already set on the table and stay there. Compare the builder failure above, which leaves both
  // as they were.
  EXPECT_FALSE(form_.DS_Open(&table_, "UC", SqlBuilder{MissingTableSql, nullptr}, ProgramBoxTeller()));
  EXPECT_FALSE(table_.Active());
  EXPECT_EQ(table_.SQL(), QStringList{"SELECT * FROM no_such_table"});
  EXPECT_EQ(table_.IndexFieldNames(), QString("UC"));
  EXPECT_EQ(boxes_.Texts(), QStringList{kActivateError});
  EXPECT_EQ(boxes_.Boxes()[0].flags, 16);
  // A null table: the activation fails the same way and nothing breaks.
  EXPECT_FALSE(form_.DS_Open(nullptr, "", SqlBuilder{ItemsSql, nullptr}, ProgramBoxTeller()));
  EXPECT_EQ(boxes_.Texts(), (QStringList{kActivateError, kActivateError}));
}

TEST_F(DsManagerTest, ApplySavesOrDiscardsAndCloseIsSafe) {
  EXPECT_FALSE(form_.DS_Apply(nullptr));
  form_.DS_Close(nullptr);
  form_.DS_Close(&table_);  // closed: nothing happens
  ASSERT_TRUE(form_.DS_Open(&table_, "ID", SqlBuilder{ItemsSql, nullptr}, ProgramBoxTeller()));
  // The target table and the key field are named before DS_Apply, which has to write the posted
  // row back to items.
  table_.SetUpdateTableName("items");
  table_.SetKeyFieldName("ID");
  table_.Append();
  table_.FieldByName("ID").SetAsString("3");
  table_.Post();
  // Saving keeps the table open, so editing can go on below without another DS_Open.
  EXPECT_TRUE(form_.DS_Apply(&table_));
  EXPECT_TRUE(table_.Active());
  EXPECT_EQ(db_.Rows("SELECT ID FROM items ORDER BY ID"), (QStringList{"1", "2", "3"}));

  table_.Append();
  // Post accepts the duplicate key, since it only holds the row as a pending change; the primary
  // key of items refuses it when DS_Apply writes it.
  table_.FieldByName("ID").SetAsString("1");  // clashes with a stored row
  table_.Post();
  EXPECT_FALSE(form_.DS_Apply(&table_));
  EXPECT_TRUE(table_.Active());
  EXPECT_FALSE(table_.UpdatesPending());  // discarded
  // Three and not four: the refused row is gone from the open table as well as from the pending
  // changes.
  EXPECT_EQ(table_.RecordCount(), 3);
  EXPECT_EQ(db_.Rows("SELECT ID FROM items ORDER BY ID"), (QStringList{"1", "2", "3"}));
  form_.DS_Close(&table_);
  EXPECT_FALSE(table_.Active());
  // DS_Apply reports its failure through the return value alone, so a caller that wants the user
  // to know has to say so itself.
  EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST(SelectAllFromTest, BuildsThePlainQueryOrLeavesTheTextAlone) {
  QString sql = "unchanged";
  // An empty table name is refused, and the caller's string must keep its old text.
  EXPECT_FALSE(SelectAllFrom(nullptr, "", sql));
  EXPECT_EQ(sql, QString("unchanged"));
  int user = 0;
  EXPECT_TRUE(SelectAllFrom(&user, "Param", sql));
  EXPECT_EQ(sql, QString("SELECT * FROM Param"));
}

}  // namespace

namespace {

// Reasons reach the user in words: the dataset layer's own, and for memory
// that ran out what the program was doing, never the exception's name.
TEST(FailureReasonTest, TellsWhatRanOutOfMemory) {
  // The dataset layer's message is passed on whole; the activity given as the second argument is
  // not added to it.
  EXPECT_EQ(FailureReason(TqorError(QStringLiteral("Таблица BF_S не найдена")), QStringLiteral("загрузки")),
            QStringLiteral("Таблица BF_S не найдена"));
  // The activity is put in after "для", so callers have to word it in the genitive, as "сохранения
  // таблицы BF_S" is.
  const QString memory = FailureReason(std::bad_alloc(), QStringLiteral("сохранения таблицы BF_S"));
  EXPECT_TRUE(memory.startsWith(QStringLiteral("не хватило памяти для сохранения таблицы BF_S: "))) << memory.toStdString();
  EXPECT_FALSE(memory.contains(QLatin1String("bad_alloc")));
  // Any other standard exception gives its own text, and the activity "x" does not appear.
  EXPECT_EQ(FailureReason(std::runtime_error("disk"), QStringLiteral("x")), QStringLiteral("disk"));
}

}  // namespace
