// The dataset contract of table components, on every engine.
#include "data/store/QorColumn.h"
#include "data/store/QorDateTime.h"
#include "data/store/QorRowSet.h"
#include "data/sqlite/QorSqliteEngine.h"
#include "data/qor/TqorError.h"
#include "data/qor/TqorTable.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <vector>

namespace {

class DatasetTest : public ::testing::TestWithParam<TestEngineKind> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(GetParam());
    REQUIRE_TEST_DATABASE(*db_);
    db_->ExecAll({
        "CREATE TABLE items (ID VARCHAR PRIMARY KEY, Name VARCHAR, Qty INTEGER, "
        "Price DOUBLE PRECISION, Made TIMESTAMP, Note VARCHAR DEFAULT 'нет')",
        "INSERT INTO items VALUES ('b', 'Станок', 2, 1.0, '2001-01-10 12:30:45.250', 'x')",
        "INSERT INTO items VALUES ('a', 'Здание цеха', 1, 2.5, '2003-05-01 00:00:00', NULL)",
        "INSERT INTO items VALUES ('c', NULL, NULL, NULL, NULL, 'y')",
        "INSERT INTO items VALUES ('d', 'Станок', 2, -3.25, '1999-12-31 23:59:59', 'z')",
    });
  }

  // Opens the table on a query with the given order.
  TqorTable& Open(const QString& sql = "SELECT * FROM items", const QString& order = "") {
    table_.SetSQL(sql);
    table_.SetIndexFieldNames(order);
    table_.Open();
    return table_;
  }

  QStringList Ids() {
    QStringList ids;
    for (table_.First(); !table_.Eof(); table_.Next()) ids << table_.FieldByName("ID").AsString();
    return ids;
  }

  QStringList Stored() { return db_->Rows("SELECT ID, Name, Qty, Note FROM items ORDER BY ID"); }

  std::unique_ptr<TestDatabase> db_;
  TqorTable table_;
};

TEST_P(DatasetTest, ReadsTypedValuesAndNulls) {
  TqorTable& t = Open("SELECT * FROM items", "ID");
  ASSERT_EQ(t.RecordCount(), 4);
  t.First();  // 'a'
  EXPECT_EQ(t.FieldByName("name").AsString(), QString("Здание цеха"));  // case-insensitive names
  EXPECT_EQ(t.FieldByName("QTY").AsInteger(), 1);
  EXPECT_DOUBLE_EQ(t.FieldByName("Price").AsFloat(), 2.5);
  EXPECT_EQ(t.FieldByName("Made").AsDateTime(), QorDateTime::EncodeDate(2003, 5, 1));
  t.Next();  // 'b'
  EXPECT_EQ(t.FieldByName("Price").AsString(), QString("1"));  // no decimals without a fraction
  EXPECT_EQ(QorDateTime::ToIso(t.FieldByName("Made").AsDateTime()), QString("2001-01-10 12:30:45.250"));
  EXPECT_EQ(t.FieldByName("Made").AsString(), QString("2001-01-10 12:30:45.250"));
  EXPECT_EQ(t.FieldByName("Qty").AsString(), QString("2"));
  t.Next();  // 'c': nulls read as empty text, 0 and the zero date-time
  EXPECT_TRUE(t.FieldByName("Name").IsNull());
  EXPECT_EQ(t.FieldByName("Name").AsString(), QString());
  EXPECT_EQ(t.FieldByName("Qty").AsInteger(), 0);
  EXPECT_EQ(t.FieldByName("Price").AsFloat(), 0.0);
  EXPECT_EQ(t.FieldByName("Made").AsDateTime(), 0.0);
  EXPECT_FALSE(t.FieldByName("Note").IsNull());
  EXPECT_THROW(t.FieldByName("NoSuchField"), TqorError);
  EXPECT_THROW(t.FieldByName("Note").AsFloat(), TqorError);     // "y" is no number
  EXPECT_THROW(t.FieldByName("Note").AsDateTime(), TqorError);  // nor a date
}

TEST_P(DatasetTest, AssignmentsConvertOrThrow) {
  TqorTable& t = Open();
  t.SetUpdateTableName("items");
  t.Append();
  EXPECT_THROW(t.FieldByName("Qty").SetAsString("много"), TqorError);
  EXPECT_THROW(t.FieldByName("Qty").SetAsFloat(2.5), TqorError);
  EXPECT_THROW(t.FieldByName("Made").SetAsString("2001-13-01"), TqorError);
  EXPECT_THROW(t.FieldByName("Price").SetAsString("1,5"), TqorError);
  t.FieldByName("ID").SetAsString("e");
  t.FieldByName("Name").SetAsString("");  // an empty text, not a null
  t.FieldByName("Qty").SetAsString("7");
  t.FieldByName("Price").SetAsString("0.1");
  t.FieldByName("Made").SetAsDateTime(QorDateTime::ParseIso(QString("2005-03-15 14:37:52.468")).value());
  t.Post();
  EXPECT_EQ(t.FieldByName("Price").AsString(), QString("0.1"));
  t.ApplyUpdates();
  t.CommitUpdates();
  EXPECT_EQ(db_->Rows("SELECT Name, Qty, Price, Made FROM items WHERE ID = 'e'"),
            QStringList{"|7|0.1|2005-03-15 14:37:52.468"});
  EXPECT_THROW(t.FieldByName("Name").SetAsString("x"), TqorError);  // not in edit state
}

TEST_P(DatasetTest, SortsByValueStablyAndKeepsTheCurrentRow) {
  TqorTable& t = Open("SELECT * FROM items ORDER BY ID");
  EXPECT_EQ(Ids(), (QStringList{"a", "b", "c", "d"}));
  t.First();
  t.Next();  // 'b' stays current through every sort
  struct Case {
    const char* names;
    QStringList ids;
  };
  const Case cases[] = {
      {"Price", {"c", "d", "b", "a"}},          // by number, null first
      {"Made", {"c", "d", "b", "a"}},           // by date-time
      {"Name;Price", {"c", "a", "d", "b"}},     // texts, then numbers
      {"Qty", {"c", "a", "b", "d"}},            // equal values keep the query's order
      {"Qty;NoSuchColumn;ID", {"c", "a", "b", "d"}},  // from an unknown name on: the query's order
      {"NoSuchColumn", {"a", "b", "c", "d"}},
      {"", {"a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    t.SetIndexFieldNames(c.names);
    EXPECT_EQ(t.IndexFieldNames(), QString(c.names));
    EXPECT_EQ(t.FieldByName("ID").AsString(), QString("b")) << c.names;
    EXPECT_EQ(t.RecNo(), c.ids.indexOf("b") + 1) << c.names;
    EXPECT_EQ(Ids(), c.ids) << c.names;
    t.FindTab("ID", "b", true);
  }
}

// Rows equal in the index fields stand in the order of the other fields,
// from the first column on, whatever order the engine gave them in; FindTab
// takes the first of them in that order, applied or still pending.
TEST_P(DatasetTest, EqualIndexFieldsAreOrderedByTheOtherFields) {
  db_->ExecAll({"CREATE TABLE ties (G VARCHAR, K INTEGER, A VARCHAR, N INTEGER)",
                "INSERT INTO ties VALUES ('x', 1, 'b', 1), ('x', 1, 'a', 2), ('y', 1, NULL, 3), ('x', 2, 'c', 4), "
                "(NULL, 1, 'z', 5)"});
  const QString sql = "SELECT G, K, A FROM ties ORDER BY ";
  const auto order = [this] {
    QStringList values;
    for (table_.First(); !table_.Eof(); table_.Next()) values << table_.FieldByName("A").AsString();
    return values;
  };
  struct Case {
    const char* names;
    const char* delivery;
    const char* key;
    const char* first;  // A of the first row of that key
    QStringList order;
  };
  const Case cases[] = {
      // K = 1: G null first, then 'x' by A, then 'y'
      {"K", "N DESC", "1", "z", {"z", "a", "b", "", "c"}},  // delivered z c <null> a b
      {"K", "K, N DESC", "1", "z", {"z", "a", "b", "", "c"}},  // z <null> a b c: ordered but for the ties
      // G = 'x': K decides before A
      {"G", "N DESC", "x", "a", {"z", "a", "b", "c", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString("%1 delivered by %2").arg(c.names, c.delivery).toStdString());
    TqorTable& t = Open(sql + c.delivery);
    t.SetIndexFieldNames(c.names);
    ASSERT_TRUE(t.FindTab(c.names, c.key, true));
    EXPECT_EQ(t.FieldByName("A").AsString(), QString(c.first)) << "pending";
    EXPECT_EQ(order(), c.order);
    ASSERT_TRUE(t.FindTab(c.names, c.key, true));
    EXPECT_EQ(t.FieldByName("A").AsString(), QString(c.first)) << "applied";
  }

  // An edited row stands by its new values; appended rows stand last.
  TqorTable& t = Open(sql + "N DESC");
  ASSERT_TRUE(t.FindTab("A", "b", true));
  t.Edit();
  t.FieldByName("A").SetAsString("0");
  t.Post();
  t.Append();
  t.FieldByName("G").SetAsString("x");
  t.FieldByName("K").SetAsInteger(0);
  t.FieldByName("A").SetAsString("-");
  t.Post();
  t.SetIndexFieldNames("G");
  ASSERT_TRUE(t.FindTab("G", "x", true));
  EXPECT_EQ(t.FieldByName("A").AsString(), QString("0"));
  EXPECT_EQ(order(), (QStringList{"z", "0", "a", "c", "", "-"}));
}

TEST_P(DatasetTest, NavigatesWithBofEofAndRecNo) {
  TqorTable& t = Open("SELECT * FROM items", "ID");
  t.Last();
  EXPECT_TRUE(t.Eof());
  EXPECT_FALSE(t.Bof());
  EXPECT_EQ(t.RecNo(), 4);
  QStringList backwards;
  for (; !t.Bof(); t.Prior()) backwards << t.FieldByName("ID").AsString();
  EXPECT_EQ(backwards, (QStringList{"d", "c", "b", "a"}));
  EXPECT_EQ(t.RecNo(), 1);  // Prior on the first row stays there
  t.Prior();
  EXPECT_TRUE(t.Bof());
  EXPECT_EQ(t.FieldByName("ID").AsString(), QString("a"));
  t.Next();
  EXPECT_FALSE(t.Bof());
  EXPECT_EQ(t.RecNo(), 2);

  Open("SELECT * FROM items WHERE ID = 'none'");
  EXPECT_EQ(t.RecordCount(), 0);
  t.Last();
  EXPECT_TRUE(t.Bof());
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.RecNo(), 0);
  EXPECT_EQ(t.FieldByName("Name").AsString(), QString());
  EXPECT_THROW(t.Delete(), TqorError);
  EXPECT_THROW(t.Edit(), TqorError);
}

TEST_P(DatasetTest, FindTabMatchesTextFormsAndTakesTheFirst) {
  TqorTable& t = Open("SELECT * FROM items", "Name;Qty");
  EXPECT_TRUE(t.FindTab("Name;Qty", "Станок\t2", true));
  EXPECT_EQ(t.FieldByName("ID").AsString(), QString("b"));  // 'b' comes before 'd'
  EXPECT_EQ(t.RecNo(), 3);
  EXPECT_FALSE(t.FindTab("Name;Qty", "Станок\t02", true));  // text forms, not values
  EXPECT_EQ(t.FieldByName("ID").AsString(), QString("b"));   // no match leaves the row
  EXPECT_FALSE(t.FindTab("Name;Qty", "Станок", true));       // one value for two fields
  EXPECT_TRUE(t.FindTab("Name;Qty", "\t", true));            // nulls have empty text forms
  EXPECT_EQ(t.FieldByName("ID").AsString(), QString("c"));
  EXPECT_TRUE(t.FindTab("Price", "-3.25", true));
  EXPECT_EQ(t.FieldByName("ID").AsString(), QString("d"));
  EXPECT_THROW(t.FindTab("Nope", "1", true), TqorError);
  // Right after a new order is set, the first match is the first in that
  // order: of equal names the one of the lower ID, not the one delivered first.
  Open("SELECT * FROM items ORDER BY ID DESC");
  t.SetIndexFieldNames("Name");
  EXPECT_TRUE(t.FindTab("Name", "Станок", true));
  EXPECT_EQ(t.FieldByName("ID").AsString(), QString("b"));
  EXPECT_EQ(t.RecNo(), 3);
  t.SetIndexFieldNames("ID");
  EXPECT_TRUE(t.FindTab("Name", "Станок", true));  // by other fields than the order's
  EXPECT_EQ(t.FieldByName("ID").AsString(), QString("b"));
  t.Edit();  // a change is seen by the next search
  t.FieldByName("Name").SetAsString("Склад");
  t.Post();
  EXPECT_TRUE(t.FindTab("Name", "Склад", true));
  EXPECT_EQ(t.FieldByName("ID").AsString(), QString("b"));
  EXPECT_FALSE(t.FindTab("Name", "Станок", true) && t.FieldByName("ID").AsString() == "b");
}

TEST_P(DatasetTest, PendingChangesAreVisibleAndSavedAsTheirNetEffect) {
  TqorTable& t = Open("SELECT * FROM items", "ID");
  t.SetUpdateTableName("ITEMS");  // the database's own spelling is found
  t.SetKeyFieldName("id");
  // Appended rows stand after the loaded ones, in the order appended.
  for (const char* id : {"z", "e"}) {
    t.Append();
    t.FieldByName("ID").SetAsString(id);
    t.FieldByName("Qty").SetAsInteger(5);
    t.Post();
  }
  t.SetIndexFieldNames("ID");
  EXPECT_EQ(Ids(), (QStringList{"a", "b", "c", "d", "z", "e"}));
  EXPECT_EQ(t.RecordCount(), 6);
  // Edit the key of a loaded row, delete another and one just appended.
  t.FindTab("ID", "b", true);
  t.Edit();
  t.FieldByName("ID").SetAsString("bb");
  t.FieldByName("Name").SetAsString("Пресс; DROP TABLE items; --'\"");
  t.Post();
  t.FindTab("ID", "c", true);
  t.Delete();
  EXPECT_EQ(t.FieldByName("ID").AsString(), QString("d"));  // the following row is current
  t.FindTab("ID", "z", true);
  t.Delete();
  EXPECT_EQ(t.FieldByName("ID").AsString(), QString("e"));
  t.Delete();  // the last row: the table is at its end
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.FieldByName("ID").AsString(), QString("d"));
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_TRUE(t.UpdatesPending());
  t.Append();
  t.FieldByName("ID").SetAsString("f");
  t.Post();
  EXPECT_EQ(Stored().size(), 4);  // nothing reached the database yet
  t.ApplyUpdates();
  t.CommitUpdates();
  EXPECT_FALSE(t.UpdatesPending());
  // Inserts name only the fields that were set: the column default fills Note.
  EXPECT_EQ(Stored(), (QStringList{"a|Здание цеха|1|<null>", "bb|Пресс; DROP TABLE items; --'\"|2|x",
                                    "d|Станок|2|z", "f|<null>|<null>|нет"}));
  t.ApplyUpdates();  // nothing left to save
  EXPECT_EQ(Stored().size(), 4);
}

TEST_P(DatasetTest, FailedSaveStoresNothingAndCancelRestoresTheTable) {
  TqorTable& t = Open("SELECT * FROM items", "ID");
  t.SetUpdateTableName("items");
  t.SetKeyFieldName("ID");
  t.First();
  t.Edit();
  t.FieldByName("Name").SetAsString("changed");
  t.Post();
  t.Next();
  t.Delete();
  for (const char* id : {"e", "f", "a"}) {  // the last one clashes with a row in the table
    t.Append();
    t.FieldByName("ID").SetAsString(id);
    t.Post();
  }
  const QStringList before = Stored();
  EXPECT_THROW(t.ApplyUpdates(), TqorError);
  EXPECT_EQ(Stored(), before);
  EXPECT_TRUE(t.UpdatesPending());
  t.CancelUpdates();
  EXPECT_FALSE(t.UpdatesPending());
  EXPECT_EQ(Ids(), (QStringList{"a", "b", "c", "d"}));
  t.First();
  EXPECT_EQ(t.FieldByName("Name").AsString(), QString("Здание цеха"));
}

// What a save stored is told by the table: the rows inserted, updated and
// deleted; replacing every row deletes the rows the table held. The cases
// run one after the other on what the ones before stored.
TEST_P(DatasetTest, LastStoredTellsWhatTheSaveStored) {
  struct Case {
    const char* name;
    std::function<void(TqorTable&)> change;
    bool stored;  // the save succeeds
    uint64_t inserted, updated, deleted;
    bool replacedAll;  // then the rows held are those deleted
  };
  const auto append = [](TqorTable& t, const char* id) {
    t.Append();
    t.FieldByName("ID").SetAsString(id);
    t.Post();
  };
  const std::vector<Case> cases = {
      {"nothing", [](TqorTable&) {}, true, 0, 0, 0, false},
      {"a save that fails", [&](TqorTable& t) { append(t, "a"); }, false, 0, 0, 0, false},
      {"edited, deleted and appended",
       [&](TqorTable& t) {
         t.FindTab("ID", "b", true);
         t.Edit();
         t.FieldByName("Name").SetAsString("changed");
         t.Post();
         t.FindTab("ID", "c", true);
         t.Delete();
         append(t, "e");
         append(t, "f");
       },
       true, 2, 1, 1, false},
      {"every row replaced",
       [&](TqorTable& t) {
         t.ReplaceAllRows();
         append(t, "g");
       },
       true, 1, 0, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TqorTable& t = Open("SELECT * FROM items", "ID");
    t.SetUpdateTableName("items");
    t.SetKeyFieldName("ID");
    c.change(t);
    if (c.stored) {
      t.ApplyUpdates();
      t.CommitUpdates();
    } else {
      EXPECT_THROW(t.ApplyUpdates(), TqorError);
    }
    const TqorTable::StoredRows& stored = t.LastStored();
    EXPECT_EQ(stored.inserted, c.inserted);
    EXPECT_EQ(stored.updated, c.updated);
    EXPECT_EQ(stored.deleted, c.deleted);
    EXPECT_EQ(stored.replacedAll, c.replacedAll);
    t.Close();
  }
  EXPECT_EQ(Stored().size(), 1);
}

// Replacing the rows of one value ("Станок": b and d) deletes those alone,
// in the transaction of the save: every other row stays (c, whose name is
// null, too), and a save that fails keeps them all. A loaded row edited
// into the value is deleted by its key, one edited out of it stored anew.
TEST_P(DatasetTest, ReplacingTheRowsOfOneValueDeletesThoseAlone) {
  struct Case {
    const char* name;
    const char* appended;
    bool stored;
    QStringList after;  // ID, Name, Qty, Note of the stored rows
    uint64_t inserted, deleted;
  };
  const QStringList before = Stored();
  const std::vector<Case> cases = {
      {"a key outside the value taken", "c", false, before, 0, 0},
      {"saved", "e", true, {"b|Пресс|2|x", "c|<null>|<null>|y", "e|Станок|<null>|нет"}, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TqorTable& t = Open("SELECT * FROM items", "ID");
    t.SetUpdateTableName("items");
    t.SetKeyFieldName("ID");
    ASSERT_TRUE(t.FindTab("ID", "a", true));
    t.Edit();
    t.FieldByName("Name").SetAsString("Станок");
    t.Post();
    ASSERT_TRUE(t.FindTab("ID", "b", true));
    t.Edit();
    t.FieldByName("Name").SetAsString("Пресс");
    t.Post();
    t.ReplaceRowsOf("Name", "Станок");
    EXPECT_EQ(Ids(), (QStringList{"b", "c"}));
    t.Append();
    t.FieldByName("ID").SetAsString(c.appended);
    t.FieldByName("Name").SetAsString("Станок");
    t.Post();
    if (c.stored) {
      t.ApplyUpdates();
      t.CommitUpdates();
    } else {
      EXPECT_THROW(t.ApplyUpdates(), TqorError);
    }
    EXPECT_EQ(Stored(), c.after);
    EXPECT_EQ(t.LastStored().inserted, c.inserted);
    EXPECT_EQ(t.LastStored().deleted, c.deleted);
    EXPECT_EQ(t.LastStored().replacedAll, c.stored);
    t.Close();
  }
}

TEST_P(DatasetTest, CancelAndCloseWithoutSavingStoreNothing) {
  TqorTable& t = Open("SELECT * FROM items", "ID");
  t.SetUpdateTableName("items");
  t.SetKeyFieldName("ID");
  t.First();
  t.Edit();
  t.FieldByName("Name").SetAsString("changed");
  t.Cancel();
  EXPECT_EQ(t.FieldByName("Name").AsString(), QString("Здание цеха"));
  t.Append();
  t.FieldByName("ID").SetAsString("g");
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 4);
  t.Append();  // an appended row edited twice in place, then cancelled once
  t.FieldByName("ID").SetAsString("h");
  t.Post();
  t.Edit();
  t.FieldByName("Name").SetAsString("first");
  t.Post();
  t.Edit();
  t.FieldByName("Name").SetAsString("second");
  t.Cancel();
  EXPECT_EQ(t.FieldByName("Name").AsString(), QString("first"));
  t.Close();
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(Stored().size(), 4);
}

// A connection closed while the command's transaction is open (a command
// broken off) gives the transaction up: nothing of the command is kept, and
// the database is left to other programs at once. (The SQLite ODBC driver
// refuses to close a connection whose transaction is open; the connection
// would stay, holding its lock, for the program's life.)
TEST_P(DatasetTest, ClosingInsideTheCommandGivesItUpAndFreesTheDatabase) {
  TqorEngine& engine = *db_->Database().Engine();
  engine.BeginCommand();
  TqorTable& t = Open("SELECT * FROM items", "ID");
  t.SetUpdateTableName("items");
  t.SetKeyFieldName("ID");
  t.Append();
  t.FieldByName("ID").SetAsString("e");
  t.Post();
  t.ApplyUpdates();
  t.CommitUpdates();
  t.Close();

  engine.Disconnect();

  EXPECT_FALSE(engine.InCommand());
  EXPECT_NO_THROW(db_->Exec("INSERT INTO items (ID) VALUES ('f')"));
  EXPECT_EQ(db_->Rows("SELECT ID FROM items ORDER BY ID"), (QStringList{"a", "b", "c", "d", "f"}));
}

TEST_P(DatasetTest, OpenFailureThrowsAndLeavesTheTableClosed) {
  table_.SetSQL("SELECT * FROM no_such_table");
  EXPECT_THROW(table_.Open(), TqorError);
  EXPECT_FALSE(table_.Active());
  EXPECT_EQ(table_.RecordCount(), 0);
}

// Copying a text form straight from one table's cell to another's keeps
// exactly what the detour through a QString keeps, byte for byte: UTF-8 as
// it is, a leading byte-order mark and NUL bytes included, numbers and dates
// in text form. (Bytes that are not UTF-8 are read by neither way: see
// test_unreadable_text.)
TEST(TextCopy, SetAsStringFromStoresWhatAStringRoundTripStores) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  db.ExecAll({
      "CREATE TABLE src (T VARCHAR, N INTEGER, F DOUBLE PRECISION, D TIMESTAMP)",
      "CREATE TABLE dst (ID INTEGER PRIMARY KEY, Via VARCHAR, Direct VARCHAR)",
      "INSERT INTO src VALUES ('К-77/№5', 12, 0.1, '2004-02-29 13:14:15')",
      "INSERT INTO src VALUES (CAST(X'EFBBBF41' AS TEXT), -5, 1e300, NULL)",     // byte-order mark
      "INSERT INTO src VALUES (CAST(X'F09F9880000A42' AS TEXT), 0, -0.5, NULL)",  // emoji, NUL, line feed
      "INSERT INTO src VALUES (NULL, 1, 2, NULL)",
      "INSERT INTO src VALUES ('', 1, 2, NULL)",
  });
  TqorTable source, target;
  source.SetSQL("SELECT * FROM src");
  source.Open();
  target.SetSQL("SELECT * FROM dst");
  target.SetUpdateTableName("dst");
  target.SetKeyFieldName("ID");
  target.Open();
  int id = 0;
  for (source.First(); !source.Eof(); source.Next()) {
    for (const char* field : {"T", "N", "F", "D"}) {
      target.Append();
      target.FieldByName("ID").SetAsInteger(++id);
      target.FieldByName("Via").SetAsString(source.FieldByName(field).AsString());
      target.FieldByName("Direct").SetAsStringFrom(source.FieldByName(field));
      target.Post();
    }
  }
  target.ApplyUpdates();
  target.CommitUpdates();
  EXPECT_EQ(db.Rows("SELECT ID || ':' || hex(Via) || '/' || coalesce(hex(Direct), 'null') FROM dst WHERE Direct IS NULL OR hex(Direct) <> hex(Via)"), QStringList{});
  EXPECT_EQ(db.Rows("SELECT count(*) FROM dst"), QStringList{"20"});
  EXPECT_EQ(db.Rows("SELECT Direct FROM dst WHERE ID IN (1, 2, 3, 4) ORDER BY ID"),
            (QStringList{"К-77/№5", "12", "0.1", "2004-02-29 13:14:15"}));
  EXPECT_EQ(db.Rows("SELECT hex(Direct) FROM dst WHERE ID IN (5, 9) ORDER BY ID"),
            (QStringList{"EFBBBF41", "F09F9880000A42"}));
}

// Field names are found whatever their letter case and string type; the
// first of two equal names wins; names in other scripts are found too.
TEST(FieldNames, FoundByAnySpellingFirstOfEqualNamesWins) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  db.Exec("CREATE TABLE t (Obj_ID VARCHAR, \"Ёмкость\" INTEGER)");
  db.Exec("INSERT INTO t VALUES ('a', 7)");
  TqorTable table;
  table.SetSQL("SELECT Obj_ID, \"Ёмкость\", 'b' AS obj_id, Obj_ID || 'x' AS OBJ_IDX FROM t");
  table.Open();
  table.First();
  EXPECT_EQ(table.FieldByName("OBJ_ID").AsString(), QString("a"));
  EXPECT_EQ(table.FieldByName(QStringLiteral("obj_Id")).AsString(), QString("a"));
  EXPECT_EQ(table.FieldByName(QLatin1String("Obj_IDx")).AsString(), QString("ax"));
  EXPECT_EQ(table.FieldByName("ёмкость").AsInteger(), 7);
  EXPECT_EQ(table.FieldByName(QStringLiteral("ЁМКОСТЬ")).AsInteger(), 7);
  EXPECT_THROW(table.FieldByName("Obj_I"), TqorError);
  EXPECT_THROW(table.FieldByName("Ёмкост"), TqorError);
  // Looked up ahead, a missing field fails where it is used, not before.
  const TqorField missing = table.DeferredFieldByName("Obj_I");
  EXPECT_EQ(table.DeferredFieldByName("obj_id").AsString(), QString("a"));
  EXPECT_THROW(missing.IsNull(), TqorError);
  EXPECT_THROW(missing.AsString(), TqorError);
  table.Edit();
  EXPECT_THROW(missing.SetAsFloat(1), TqorError);
  EXPECT_THROW(missing.SetAsStringFrom(table.FieldByName("Obj_ID")), TqorError);
  table.Cancel();
}

// The order prefix of a cell never contradicts the order of the cells: the
// save sorts millions of keys by it and falls back to comparing cells only
// where prefixes are equal.
TEST(OrderPrefix, NeverContradictsTheOrderOfTheCells) {
  QorColumn texts("T", TqorFieldType::Text), integers("I", TqorFieldType::Integer),
      reals("R", TqorFieldType::Float);
  texts.AppendNull();
  for (const char* text : {"", "\x01", "a", "ab", "abcdefgh", "abcdefgh\x01", "abcdefgi", "abcdefghij", "Ё",
                           "ёж", "\xF0\x9F\x98\x80", "000000001", "000000010", "00000001", "Z", "\xFF"})
    texts.AppendText(text);
  integers.AppendNull();
  for (const qint64 value : {std::numeric_limits<qint64>::min(), qint64{-2}, qint64{-1}, qint64{0}, qint64{1},
                             std::numeric_limits<qint64>::max()})
    integers.AppendInteger(value);
  reals.AppendNull();
  for (const double value : {-1e300, -2.5, -0.0, 0.0, 1e-300, 0.1, 2.5, 1e300}) reals.AppendReal(value);
  for (const QorColumn* column : {&texts, &integers, &reals}) {
    for (uint32_t a = 0; a < column->Size(); ++a)
      for (uint32_t b = 0; b < column->Size(); ++b)
        if (column->Compare(a, b) < 0) {
          EXPECT_LE(column->OrderPrefix(a), column->OrderPrefix(b)) << column->Name().toStdString() << a << '/' << b;
        }
  }
  // Distinct integers and reals are told apart by the prefix alone.
  EXPECT_LT(integers.OrderPrefix(1), integers.OrderPrefix(2));
  EXPECT_EQ(reals.OrderPrefix(3), reals.OrderPrefix(4));  // -0 and 0
  EXPECT_LT(reals.OrderPrefix(1), reals.OrderPrefix(2));
}

// Reals come back bit for bit, whether their chunk of the store keeps them
// as hundredths, as hundredths with a few exceptions, or has had to widen to
// doubles: in the first chunk every value is a whole number of hundredths,
// in the second one in a thousand is not (a building's cost, a time of
// day), in the third none is; cells are then overwritten across all three.
TEST(RealStore, GivesBackExactlyEveryDoubleWhateverItsChunkKeeps) {
  const double awkward[] = {0.1 + 0.2, -0.0, 1.0 / 3.0, 21474836.48, -21474836.48, 1e300, 5e-324,
                            std::numeric_limits<double>::infinity(), 36892.5 + 1.0 / 86400.0, 350000000.25};
  // In hundredths: amounts in kopecks, dates and half days, near both ends of 32 bits.
  const qint64 narrow[] = {0, 1, -1, 1234567, -9876543, 2147383647, -2147383647, 3689200, 3689250, 295846500,
                           -69359300};
  const uint32_t rows = 3 * 65536 + 17;
  const auto valueAt = [&](uint32_t row) {
    const bool exception = (row >> 16 == 1 && row % 1000 == 7) || row >> 16 == 2;
    if (exception) return awkward[row % std::size(awkward)] + (row % 3 == 0 ? 0.0 : static_cast<double>(row));
    return static_cast<double>(narrow[row % std::size(narrow)] + row % 1000) / 100.0;
  };
  QorColumn amounts("SumT", TqorFieldType::Float);
  for (uint32_t row = 0; row < rows; ++row) amounts.AppendReal(valueAt(row));
  const auto expectExact = [&](const std::function<double(uint32_t)>& expected) {
    for (uint32_t row = 0; row < rows; ++row) {
      const double read = amounts.RealAt(row), want = expected(row);
      ASSERT_EQ(std::memcmp(&read, &want, sizeof read), 0) << row << ": " << read << " for " << want;
    }
  };
  expectExact(valueAt);
  // Exceptions made, changed and undone, at chunks' first and last cells,
  // and enough of them in the first chunk to widen it.
  std::vector<std::pair<uint32_t, double>> edits = {
      {65535, awkward[3]}, {65536 + 7, 12.5}, {65536 + 1007, awkward[9]}, {65536, awkward[1]},
      {2 * 65536 + 3, 7.25}, {rows - 1, awkward[2]}, {3 * 65536, 1.0}};
  for (uint32_t row = 0; row < 5000; ++row) edits.push_back({row * 13, awkward[row % std::size(awkward)]});
  std::map<uint32_t, double> edited;
  for (const auto& [row, value] : edits) {
    amounts.SetReal(row, value);
    edited[row] = value;
  }
  expectExact([&](uint32_t row) {
    const auto at = edited.find(row);
    return at != edited.end() ? at->second : valueAt(row);
  });

  // A chunk of whole hundredths, even with a few exceptions, takes about
  // half the memory of doubles.
  QorColumn dates("Dch", TqorFieldType::DateTime), times("Stamp", TqorFieldType::DateTime);
  for (uint32_t row = 0; row < rows; ++row) {
    dates.AppendReal(row % 500 == 0 ? 36892.0 + row / 86400.0 + 1e-7 : 36892.0 + row % 3000);
    times.AppendReal(36892.0 + row / 86400.0 + 1e-7);
  }
  EXPECT_LT(dates.BytesUsed() * 3, times.BytesUsed() * 2);
}

// Among many rows of equal keys FindTab finds the first in the order: the
// delivered one without an order, the one it will have under one pending.
TEST(FindTabAtScale, FindsTheFirstOfEqualKeysAmongManyRows) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  db.Exec("CREATE TABLE t (N INTEGER, K VARCHAR)");
  db.Exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
          "INSERT INTO t SELECT i, 'k' || (i % 37) FROM n");
  TqorTable table;
  table.SetSQL("SELECT * FROM t ORDER BY N DESC");
  table.Open();
  for (int key = 0; key < 37; ++key) {
    ASSERT_TRUE(table.FindTab("K", QStringLiteral("k%1").arg(key), true)) << key;
    EXPECT_EQ(table.FieldByName("N").AsInteger(), 999 - (999 - key) % 37) << key;  // the last N of the key
  }
  EXPECT_FALSE(table.FindTab("K", "k37", true));
  table.SetIndexFieldNames("K");  // pending: equal keys will stand by N
  for (int key = 0; key < 37; ++key) {
    ASSERT_TRUE(table.FindTab("K", QStringLiteral("k%1").arg(key), true)) << key;
    EXPECT_EQ(table.FieldByName("N").AsInteger(), key) << key;  // the first N of the key
  }
}

// Fixed marks given as Latin-1 texts are stored as their text, converted
// where the field is a number and encoded where a letter is not ASCII.
TEST(TextCopy, LatinMarksAreStoredAsTheirText) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  db.Exec("CREATE TABLE dst (ID INTEGER PRIMARY KEY, T VARCHAR, N INTEGER)");
  TqorTable target;
  target.SetSQL("SELECT * FROM dst");
  target.SetUpdateTableName("dst");
  target.SetKeyFieldName("ID");
  target.Open();
  const char* const marks[][2] = {{"_NO__CODE_", "7"}, {"caf\xE9", ""}, {"", "-3"}};
  int id = 0;
  for (const auto& mark : marks) {
    target.Append();
    target.FieldByName("ID").SetAsInteger(++id);
    target.FieldByName("T").SetAsString(QLatin1StringView(mark[0]));
    target.FieldByName("N").SetAsString(QLatin1StringView(mark[1]));
    target.Post();
  }
  EXPECT_THROW(target.FieldByName("N").SetAsString(QLatin1StringView("x")), TqorError);  // not in edit state
  target.ApplyUpdates();
  target.CommitUpdates();
  EXPECT_EQ(db.Rows("SELECT T, N FROM dst ORDER BY ID"), (QStringList{"_NO__CODE_|7", "café|<null>", "|-3"}));
}

// New rows are inserted in the order of their keys, which SQLite numbers
// them in: keys that share their first eight bytes are ordered by the rest,
// byte by byte, and equal ones keep the order they were appended in.
TEST(SaveOrder, NewRowsAreInsertedInTheOrderOfTheirKeys) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  db.Exec("CREATE TABLE dst (K VARCHAR, N INTEGER)");
  TqorTable target;
  target.SetSQL("SELECT * FROM dst");
  target.SetUpdateTableName("dst");
  target.SetKeyFieldName("K");
  target.Open();
  // Keys sharing eight and sixteen bytes, the empty text, equal keys in
  // append order, and a null (first of all) whose cell held a text before.
  const char* const keys[] = {"R00123459",        "R0012345",          "R001234510", "",
                              "R00123458x",       "R00123458",         "R0012345",   "R0012344z",
                              "R00123458x",       "Q",                 "R001234510", "R0012345R0012345b",
                              "R0012345R0012345", "R0012345R0012345a", nullptr};
  int n = 0;
  for (const char* key : keys) {
    target.Append();
    target.FieldByName("K").SetAsString(QString::fromLatin1(key ? key : "R0012345R0012345c"));
    if (!key) target.FieldByName("K").Clear();
    target.FieldByName("N").SetAsInteger(++n);
    target.Post();
  }
  target.ApplyUpdates();
  target.CommitUpdates();
  EXPECT_EQ(db.Rows("SELECT coalesce(K, 'null'), N FROM dst ORDER BY rowid"),
            (QStringList{"null|15", "|4", "Q|10", "R0012344z|8", "R0012345|2", "R0012345|7", "R001234510|3",
                         "R001234510|11", "R00123458|6", "R00123458x|5", "R00123458x|9", "R00123459|1",
                         "R0012345R0012345|13", "R0012345R0012345a|14", "R0012345R0012345b|12"}));
}

// A save large enough to have its cells gathered ahead of SQLite's binding
// stores every cell of every row: numbers, date-times, short and long texts
// and nulls, the rows taken in key order from all over the table.
TEST(SaveOrder, ALargeSaveStoresEveryCellOfEveryRow) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  db.Exec("CREATE TABLE dst (K VARCHAR PRIMARY KEY, N INTEGER, F DOUBLE PRECISION, D TIMESTAMP, T VARCHAR)");
  TqorTable target;
  target.SetSQL("SELECT * FROM dst");
  target.SetUpdateTableName("dst");
  target.SetKeyFieldName("K");
  target.Open();
  constexpr int kRows = 40'000;
  const auto key = [](int i) { return QStringLiteral("K%1").arg((i * 7919) % kRows, 6, 10, QLatin1Char('0')); };
  const auto text = [](int i) { return i % 5 == 0 ? QStringLiteral("длинный текст %1").arg(i) : QString::number(i % 13); };
  for (int i = 0; i < kRows; ++i) {
    target.Append();
    target.FieldByName("K").SetAsString(key(i));
    target.FieldByName("N").SetAsInteger(i);
    if (i % 3 != 0) target.FieldByName("F").SetAsFloat(i / 4.0);
    target.FieldByName("D").SetAsDateTime(36892.0 + i % 400);
    target.FieldByName("T").SetAsString(text(i));
    target.Post();
  }
  target.ApplyUpdates();
  target.CommitUpdates();
  const QStringList rows = db.Rows("SELECT K, N, coalesce(F, 'null'), D, T FROM dst ORDER BY N");
  ASSERT_EQ(rows.size(), kRows);
  int wrong = 0;
  for (int i = 0; i < kRows; ++i) {
    const QString expected = QStringList{key(i), QString::number(i), i % 3 ? QString::number(i / 4.0) : "null",
                                         QorDateTime::ToIso(36892.0 + i % 400),
                                         text(i)}
                                 .join('|');
    if (rows[i] != expected && ++wrong < 3) ADD_FAILURE() << rows[i].toStdString() << " / " << expected.toStdString();
  }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, DatasetTest, ::testing::ValuesIn(AllTestEngines()),
                         [](const auto& engine) { return EngineName(engine.param); });

}  // namespace

// An SQLite result gives every cell as it was stored, whole or in part, where
// a column changes its storage far into the load (a text among integers, a
// number and binary data among date-times) or its inferred type (nulls, then
// integers, then fractions), and with a column of nothing but nulls; and
// so do its rows put in another order.
TEST(SqliteLoad, LargeAndSmallResultsKeepEveryCellWhateverItsKind) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  constexpr int kRows = 3000;
  db.Exec("CREATE TABLE mixed (N INTEGER, D TIMESTAMP, T VARCHAR)");
  db.Exec(QStringLiteral(
              "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < %1) "
              "INSERT INTO mixed SELECT CASE WHEN i = 2000 THEN 'x2000' ELSE i END, "
              "CASE i % 6 WHEN 0 THEN '2001-01-10 12:30:45.250' WHEN 1 THEN NULL WHEN 2 THEN 42 "
              "WHEN 3 THEN 'no date' WHEN 4 THEN X'00FF' ELSE '1999-12-31 23:59:59' END, "
              "CASE i % 4 WHEN 0 THEN 'текст ' || i WHEN 1 THEN CAST(X'C0E1' AS TEXT) WHEN 2 THEN NULL "
              "ELSE X'01' END FROM c")
              .arg(kRows - 1));
  const auto expectRow = [](const QorRowSet& rows, uint32_t row, int i) {
    SCOPED_TRACE(i);
    const QorColumn& n = rows.Column(0);
    const QorColumn& d = rows.Column(1);
    const QorColumn& t = rows.Column(2);
    const QorColumn& e = rows.Column(3);
    const QorColumn& z = rows.Column(4);
    EXPECT_EQ(n.TextFormAt(row), i == 2000 ? QByteArray("x2000") : QByteArray::number(i));
    const char* const dates[] = {"2001-01-10 12:30:45.250", "", "42", "no date", "", "1999-12-31 23:59:59"};
    EXPECT_EQ(d.IsNull(row), i % 6 == 1);
    EXPECT_EQ(d.UnreadableAt(row), i % 6 == 4 ? QorColumn::Unreadable::Blob : QorColumn::Unreadable::No);
    if (i % 6 != 4) {
      EXPECT_EQ(d.TextFormAt(row), QByteArray(dates[i % 6]));
    }
    EXPECT_EQ(t.IsNull(row), i % 4 == 2);
    const QorColumn::Unreadable texts[] = {QorColumn::Unreadable::No, QorColumn::Unreadable::NotUtf8,
                                           QorColumn::Unreadable::No, QorColumn::Unreadable::Blob};
    EXPECT_EQ(t.UnreadableAt(row), texts[i % 4]);
    if (i % 4 == 0) {
      EXPECT_EQ(QString::fromUtf8(t.TextAt(row)), QStringLiteral("текст %1").arg(i));
    }
    EXPECT_EQ(e.IsNull(row), i < 700);
    if (i >= 700) {
      EXPECT_EQ(e.TextFormAt(row), i < 1500 ? QByteArray::number(i) : QByteArray::number(i) + ".5");
    }
    EXPECT_TRUE(z.IsNull(row));
  };
  QorSqliteEngine engine(db.DatabaseName());
  engine.Connect();
  const QString select = QStringLiteral(
      "SELECT N, D, T, CASE WHEN rowid <= 700 THEN NULL WHEN rowid <= 1500 THEN rowid - 1 ELSE rowid - 0.5 END AS E, "
      "NULL AS Z FROM mixed ORDER BY rowid");
  struct Load {
    QString sql;
    int first, count;
  };
  for (const Load& load : {Load{select, 0, kRows}, Load{select + " LIMIT 5 OFFSET 1998", 1998, 5}}) {
    SCOPED_TRACE(load.sql.toStdString());
    QorRowSet rows;
    engine.Select(load.sql, rows);
    ASSERT_EQ(rows.RowCount(), static_cast<uint32_t>(load.count));
    EXPECT_EQ(rows.Column(1).Type(), TqorFieldType::DateTime);
    EXPECT_EQ(rows.Column(3).Type(), TqorFieldType::Float);
    EXPECT_EQ(rows.Column(4).Type(), TqorFieldType::Text);
    for (int r = 0; r < load.count; ++r) expectRow(rows, static_cast<uint32_t>(r), load.first + r);
  }
  EXPECT_EQ(QorColumn::Storage::Text, [&] {
    QorRowSet rows;
    engine.Select(select, rows);
    return rows.Column(0).CellStorage();
  }());
  // Rows put in another order, some left out, keep every cell as it was.
  QorRowSet rows;
  engine.Select(select, rows);
  std::vector<uint32_t> order;
  for (int i = kRows - 1; i >= 0; i -= 3) order.push_back(static_cast<uint32_t>(i));
  rows.Reorder(order);
  ASSERT_EQ(rows.RowCount(), order.size());
  for (uint32_t r = 0; r < order.size(); ++r) expectRow(rows, r, static_cast<int>(order[r]));
}
