// A text is carried byte for byte, or its record fails with a reason. A value
// whose bytes are not UTF-8 (a database that kept its texts in a single-byte
// code page), or that the database holds as binary data, keeps its exact
// bytes in the loaded rows but has no value: reading, copying or converting
// it fails with a reason that names the field and the record's key, and no
// target ever receives a text in its place.
#include "app/Kormilm2.h"
#include "data/store/QorColumn.h"
#include "data/qor/TqorError.h"
#include "data/qor/TqorTable.h"
#include "tests/MigrationRun.h"
#include "tests/TableSnapshot.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace {

using Unreadable = QorColumn::Unreadable;

QString NotUtf8(const QString& where, const QString& bytes) {
  return where + QStringLiteral(": текст не в кодировке UTF-8 (байты ") + bytes +
         QStringLiteral("); возможно, тексты базы данных хранятся в однобайтовой кодировке (например, "
                        "windows-1251): переведите их в UTF-8 и повторите перенос");
}

QString Blob(const QString& where) { return where + QStringLiteral(": двоичные данные (BLOB) вместо текста"); }

// The reason a read gives, or "" when it gives none.
QString FailureOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const TqorError& error) {
    return error.Message();
  }
  return QString();
}

// ---------------------------------------------------------------- the UTF-8 rule

struct Utf8Case {
  const char* name;
  QByteArray bytes;
  bool utf8;
};

TEST(Utf8Rule, TellsWellFormedUtf8FromEveryOtherByteSequence) {
  const Utf8Case cases[] = {
      {"empty", "", true},
      {"ascii longer than a word", "0123456789abcdefXYZ", true},
      {"cyrillic", "Станок токарный", true},
      {"byte-order mark", "\xEF\xBB\xBF" "abc", true},
      {"nul bytes", QByteArray("a\0b\0\0\0\0\0\0\0\0c", 12), true},
      {"last code point", "\xF4\x8F\xBF\xBF", true},
      {"below the surrogates", "\xED\x9F\xBF", true},
      {"above the surrogates", "\xEE\x80\x80", true},
      {"first three-byte", "\xE0\xA0\x80", true},
      {"first four-byte", "\xF0\x90\x80\x80", true},
      {"windows-1251", "\xD1\xF2\xE0\xED\xEE\xEA", false},
      {"cut short at the end", "abc\xD0", false},
      {"three-byte cut short", "\xE2\x82", false},
      {"four-byte cut short", "\xF0\x9F\x98", false},
      {"lone continuation byte", "a\x80" "b", false},
      {"overlong two-byte", "\xC0\xAF", false},
      {"overlong two-byte C1", "\xC1\xBF", false},
      {"overlong three-byte", "\xE0\x9F\xBF", false},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"last surrogate", "\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead byte F5", "\xF5\x80\x80\x80", false},
      {"byte FF", "\xFF", false},
      {"bad byte after a word of ascii", "abcdefgh\xFF", false},
      {"bad byte at the end of a second word", "abcdefghijklmno\xC3", false},
      {"sequence broken by ascii", "\xD0" "a", false},
  };
  QorColumn column(QStringLiteral("T"), TqorFieldType::Text);
  for (const Utf8Case& c : cases) {
    column.AppendText(c.bytes);
    const uint32_t row = column.Size() - 1;
    EXPECT_EQ(column.UnreadableAt(row), c.utf8 ? Unreadable::No : Unreadable::NotUtf8) << c.name;
    EXPECT_EQ(column.TextAt(row), QByteArrayView(c.bytes)) << c.name;  // kept as they came either way
    EXPECT_FALSE(column.IsNull(row)) << c.name;
  }
}

// Qt's own check is strict as well: on random sequences of the bytes that
// decide (leads, continuations of every range, ASCII runs across words) the
// two never disagree.
TEST(Utf8Rule, AgreesWithQtOnRandomByteSequences) {
  const unsigned char alphabet[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                    0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> length(0, 24), pick(0, sizeof alphabet - 1), asciiRun(0, 3);
  QorColumn column(QStringLiteral("T"), TqorFieldType::Text);
  int valid = 0;
  for (int i = 0; i < 20000; ++i) {
    QByteArray bytes;
    for (int n = length(random); bytes.size() < n;) {
      if (asciiRun(random) == 0) bytes += QByteArray(9, 'x');
      bytes += static_cast<char>(alphabet[pick(random)]);
    }
    column.AppendText(bytes);
    const bool utf8 = QByteArrayView(bytes).isValidUtf8();
    valid += utf8;
    ASSERT_EQ(column.UnreadableAt(column.Size() - 1) == Unreadable::No, utf8) << bytes.toHex(' ').toStdString();
  }
  EXPECT_GT(valid, 1000);  // both kinds were drawn often
  EXPECT_LT(valid, 19000);
}

// ---------------------------------------------------------------- reading on SQLite

struct ReadCase {
  const char* name;
  const char* column;  // V (text), I (integer) or D (date-time)
  const char* value;   // an SQL expression
  QByteArray bytes;    // what is read back when it is a text
  const char* shown;   // the bytes a failure shows; nullptr for binary data and texts
};

const ReadCase kReadCases[] = {
    {"cyrillic", "V", "'Станок'", "Станок", nullptr},
    {"leading byte-order mark", "V", "CAST(X'EFBBBF41' AS TEXT)", "\xEF\xBB\xBF" "A", nullptr},
    {"two byte-order marks", "V", "CAST(X'EFBBBFEFBBBF' AS TEXT)", "\xEF\xBB\xBF\xEF\xBB\xBF", nullptr},
    {"nul byte", "V", "CAST(X'4100420A' AS TEXT)", QByteArray("A\0B\n", 4), nullptr},
    {"windows-1251", "V", "CAST(X'D1F2E0EDEEEA' AS TEXT)", {}, "D1 F2 E0 ED EE EA"},
    {"long windows-1251", "V", "CAST(X'D1F2E0EDEEEA20F2EEEAE0F0EDFBE920B9' AS TEXT)", {},
     "D1 F2 E0 ED EE EA 20 F2 EE EA E0 F0 ED FB E9 20 …"},
    {"cut-off sequence", "V", "CAST(X'41D0' AS TEXT)", {}, "41 D0"},
    {"overlong encoding", "V", "CAST(X'C0AF' AS TEXT)", {}, "C0 AF"},
    {"blob in a text column", "V", "X'00FF41'", {}, nullptr},
    {"blob of UTF-8 bytes", "V", "X'616263'", {}, nullptr},
    {"empty blob", "V", "X''", {}, nullptr},
    {"blob in an integer column", "I", "X'01'", {}, nullptr},
    {"blob in a date-time column", "D", "X'02'", {}, nullptr},
    {"windows-1251 in an integer column", "I", "CAST(X'F1F2EE' AS TEXT)", {}, "F1 F2 EE"},
    {"windows-1251 in a date-time column", "D", "CAST(X'E4E0F2E0' AS TEXT)", {}, "E4 E0 F2 E0"},
};

bool Readable(const ReadCase& c) { return !c.bytes.isNull(); }

class UnreadableTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_DATABASE(db_);
    db_.ExecAll({"CREATE TABLE t (N INTEGER, K VARCHAR PRIMARY KEY, V VARCHAR, I INTEGER, D TIMESTAMP)",
                 "CREATE TABLE dst (ID INTEGER PRIMARY KEY, Direct VARCHAR, Via VARCHAR)"});
    int n = 0;
    for (const ReadCase& c : kReadCases)
      db_.Exec(QStringLiteral("INSERT INTO t (N, K, %1) VALUES (%2, 'k%2', %3)").arg(c.column).arg(++n).arg(c.value));
  }

  TqorTable& Open(TqorTable& table, const QString& sql, const QString& key) {
    table.SetSQL(sql);
    table.SetKeyFieldName(key);
    table.Open();
    return table;
  }

  TestDatabase db_{TestEngineKind::Sqlite};
};

// Every way of taking the value reads the same bytes, or fails with the
// same reason; IsNull says false all the same.
TEST_F(UnreadableTextTest, ValuesReadBackByteForByteOrFailNamingFieldAndKey) {
  TqorTable source, target;
  Open(source, "SELECT * FROM t ORDER BY N", "K");
  Open(target, "SELECT * FROM dst", "ID").SetUpdateTableName("dst");
  int n = 0;
  for (source.First(); !source.Eof(); source.Next()) {
    const ReadCase& c = kReadCases[n++];
    const TqorField field = source.FieldByName(c.column);
    ASSERT_FALSE(field.IsNull()) << c.name;
    const QString where = QStringLiteral("поле %1 записи с ключом \"k%2\"").arg(c.column).arg(n);
    const QString reason = Readable(c) ? QString() : c.shown ? NotUtf8(where, c.shown) : Blob(where);
    QByteArray scratch;
    struct Read {
      const char* name;
      bool asText;  // a read of the text itself, which a text that is no number passes
      std::function<void()> run;
    };
    const Read reads[] = {
        {"AsString", true, [&] { field.AsString(); }},
        {"Utf8", true, [&] { field.Utf8(scratch); }},
        {"SetAsStringFrom", true, [&] { target.FieldByName("Direct").SetAsStringFrom(field); }},
        {"AsInteger", false, [&] { field.AsInteger(); }},
        {"AsFloat", false, [&] { field.AsFloat(); }},
        {"AsDateTime", false, [&] { field.AsDateTime(); }},
    };
    target.Append();
    target.FieldByName("ID").SetAsInteger(n);
    for (const Read& read : reads) {
      if (read.asText || !Readable(c)) {
        EXPECT_EQ(FailureOf(read.run), reason) << c.name << ": " << read.name;
      }
    }
    if (Readable(c)) {
      EXPECT_EQ(field.Utf8(scratch), QByteArrayView(c.bytes)) << c.name;
      EXPECT_EQ(field.AsString().toUtf8(), c.bytes) << c.name;
      target.FieldByName("Via").SetAsString(field.AsString());
    }
    target.Post();
  }
  target.ApplyUpdates();
  target.CommitUpdates();
  QStringList expected;
  for (int i = 0; i < n; ++i) {
    const QString hex = QString::fromLatin1(kReadCases[i].bytes.toHex().toUpper());
    expected << (Readable(kReadCases[i]) ? QStringLiteral("%1|%2|%2").arg(i + 1).arg(hex)
                                         : QStringLiteral("%1|null|null").arg(i + 1));
  }
  EXPECT_EQ(db_.Rows("SELECT ID, iif(Direct IS NULL, 'null', hex(Direct)), iif(Via IS NULL, 'null', hex(Via)) "
                     "FROM dst ORDER BY ID"),
            expected);
}

// The record is told by the table's key field, else by the row's first
// column; a key that is unreadable itself is shown by its bytes.
TEST_F(UnreadableTextTest, ReasonNamesTheKeyFieldOrTheFirstColumnOrTheKeyBytes) {
  db_.Exec("INSERT INTO t (N, K, V) VALUES (70, CAST(X'C0E1' AS TEXT), CAST(X'FF' AS TEXT))");
  db_.Exec("INSERT INTO t (N, K, V) VALUES (71, X'6B3731', X'FE')");
  struct Case {
    const char* key;
    int n;
    QString reason;
  };
  const Case cases[] = {
      {"K", 70, NotUtf8("поле V записи с нечитаемым ключом (байты C0 E1)", "FF")},
      {"", 70, NotUtf8("поле V записи с ключом \"70\"", "FF")},
      {"NoSuchField", 70, NotUtf8("поле V записи с ключом \"70\"", "FF")},
      {"K", 71, Blob("поле V записи с нечитаемым ключом (байты 6B 37 31)")},
      {"N", 71, Blob("поле V записи с ключом \"71\"")},
  };
  for (const Case& c : cases) {
    TqorTable table;
    Open(table, QStringLiteral("SELECT * FROM t WHERE N = %1").arg(c.n), c.key);
    EXPECT_EQ(FailureOf([&] { table.FieldByName("V").AsString(); }), c.reason) << c.key << ' ' << c.n;
  }
}

// Keys that differ only in bytes that are not UTF-8 stay apart, and binary
// data equals no text of the same bytes: sorting orders them by their bytes,
// and a search by text finds the text, never the unreadable key. A key led
// by a byte-order mark is found by that character and only by it.
TEST_F(UnreadableTextTest, KeysDifferingInUnreadableBytesStayApart) {
  db_.ExecAll({"DELETE FROM t",
               "INSERT INTO t (N, K, V) VALUES (1, CAST(X'C0E2' AS TEXT), 'second')",
               "INSERT INTO t (N, K, V) VALUES (2, CAST(X'C0E1' AS TEXT), 'first')",
               "INSERT INTO t (N, K, V) VALUES (3, X'616263', 'blob')",
               "INSERT INTO t (N, K, V) VALUES (4, 'abc', 'text')",
               "INSERT INTO t (N, K, V) VALUES (5, CAST(X'EFBBBF616263' AS TEXT), 'after a byte-order mark')"});
  TqorTable table;
  Open(table, "SELECT * FROM t ORDER BY N", "K");
  table.SetIndexFieldNames("K");
  QStringList order;
  for (table.First(); !table.Eof(); table.Next()) order << table.FieldByName("V").AsString();
  EXPECT_EQ(order, (QStringList{"blob", "text", "first", "second", "after a byte-order mark"}));
  ASSERT_TRUE(table.FindTab("K", "abc", true));
  EXPECT_EQ(table.FieldByName("V").AsString(), QString("text"));
  ASSERT_TRUE(table.FindTab("K", QStringLiteral("\uFEFFabc"), true));
  EXPECT_EQ(table.FieldByName("V").AsString(), QString("after a byte-order mark"));
  for (const QString& text : {QStringLiteral("\uFFFD\uFFFD"), QString::fromLatin1("\xC0\xE1"),
                              QString::fromUtf8("\xC0\xE1"), QStringLiteral("\xFF" "abc")})
    EXPECT_FALSE(table.FindTab("K", text, false)) << text.toStdString();
  table.SetIndexFieldNames("");
  table.First();
  const QString second = FailureOf([&] { table.FieldByName("K").AsString(); });
  table.Next();
  const QString first = FailureOf([&] { table.FieldByName("K").AsString(); });
  EXPECT_EQ(second, NotUtf8("поле K записи с нечитаемым ключом (байты C0 E2)", "C0 E2"));
  EXPECT_EQ(first, NotUtf8("поле K записи с нечитаемым ключом (байты C0 E1)", "C0 E1"));
}

// A loaded row that holds an unreadable cell can be edited: a cell not
// assigned is not saved and keeps its bytes (also after an edit of it is
// cancelled), an assigned one takes its new text. A row whose key is
// unreadable cannot be changed, since the save finds the row by its key.
TEST_F(UnreadableTextTest, EditedRowsKeepUnassignedBytesAndRefuseUnreadableKeys) {
  db_.ExecAll({"CREATE TABLE items (K VARCHAR PRIMARY KEY, V VARCHAR, W VARCHAR)",
               "INSERT INTO items VALUES ('k1', CAST(X'FF' AS TEXT), 'w1')",
               "INSERT INTO items VALUES ('k2', X'FE', 'w2')",
               "INSERT INTO items VALUES (CAST(X'C0E1' AS TEXT), 'v3', 'w3')",
               "INSERT INTO items VALUES (X'6B34', 'v4', 'w4')"});
  TqorTable table;
  Open(table, "SELECT * FROM items", "K").SetUpdateTableName("items");
  const TqorField v = table.FieldByName("V"), w = table.FieldByName("W");

  ASSERT_TRUE(table.FindTab("K", "k1", true));
  table.Edit();
  w.SetAsString(QStringLiteral("changed"));
  table.Post();
  table.Edit();  // the edited copy, in place now
  v.SetAsString(QStringLiteral("dropped"));
  table.Cancel();
  EXPECT_EQ(FailureOf([&] { v.AsString(); }), NotUtf8("поле V записи с ключом \"k1\"", "FF"));

  ASSERT_TRUE(table.FindTab("K", "k2", true));
  table.Edit();
  v.SetAsString(QStringLiteral("текст"));
  table.Post();
  EXPECT_EQ(v.AsString(), QStringLiteral("текст"));

  const QString refused = QStringLiteral("запись с нечитаемым ключом (байты %1) нельзя изменить: ее ключ (поле K) — %2");
  const QString notUtf8 = QStringLiteral(
      "текст не в кодировке UTF-8; возможно, тексты базы данных хранятся в однобайтовой кодировке (например, "
      "windows-1251): переведите их в UTF-8 и повторите перенос");
  const QStringList expected = {refused.arg("C0 E1", notUtf8),
                                refused.arg("6B 34", QStringLiteral("двоичные данные (BLOB) вместо текста"))};
  QStringList failures;
  for (table.First(); !table.Eof(); table.Next()) {
    if (FailureOf([&] { table.FieldByName("K").AsString(); }).isEmpty()) continue;
    table.Edit();
    for (const std::function<void()>& assign :
         std::vector<std::function<void()>>{[&] { w.SetAsString(QStringLiteral("x")); }, [&] { w.Clear(); },
                                            [&] { table.FieldByName("K").SetAsString(QStringLiteral("k9")); }})
      failures << FailureOf(assign);
    table.Cancel();
  }
  EXPECT_EQ(failures, (QStringList{expected[0], expected[0], expected[0], expected[1], expected[1], expected[1]}));

  table.ApplyUpdates();
  table.CommitUpdates();
  const QString assigned = QString::fromLatin1(QByteArray("текст").toHex().toUpper());
  EXPECT_EQ(db_.Rows("SELECT hex(K), typeof(K), hex(V), typeof(V), W FROM items ORDER BY rowid"),
            (QStringList{"6B31|text|FF|text|changed", "6B32|text|" + assigned + "|text|w2", "C0E1|text|7633|text|w3",
                         "6B34|blob|7634|text|w4"}));
}

// ---------------------------------------------------------------- a whole migration

// An earlier release whose object U1 is named in windows-1251, whose object
// U2 has a name led by a byte-order mark, and whose object U3 has two card
// records with keys that differ only in bytes that are not UTF-8.
void CreateEarlierRelease(TestDatabase& db) {
  db.CreateLayouts();
  db.ExecAll({
      "INSERT INTO Param VALUES (0, 'PATCH', 'patch40')",
      "INSERT INTO BASFUND (UC, FName, OwnNum) VALUES ('U1', CAST(X'D1F2E0EDEEEA' AS TEXT), '1')",
      "INSERT INTO BASFUND (UC, FName, OwnNum) VALUES ('U2', CAST(X'EFBBBFD097D0B4D0B0D0BDD0B8D0B5' AS TEXT), '2')",
      "INSERT INTO BASFUND (UC, FName, OwnNum) VALUES ('U3', 'Станок', '3')",
      "INSERT INTO BASFSUM VALUES ('K1', 'U1', '2001-01-31 00:00:00', 'D', 'P', 'A', NULL, 10, 1, 100)",
      "INSERT INTO BASFSUM VALUES ('K2', 'U2', '2001-01-31 00:00:00', 'D', 'P', 'A', NULL, 10, 1, 100)",
      "INSERT INTO BASFSUM VALUES (CAST(X'4B33C0' AS TEXT), 'U3', '2001-01-31 00:00:00', 'D', 'P', 'A', NULL, 10, 1, 100)",
      "INSERT INTO BASFSUM VALUES (CAST(X'4B33C1' AS TEXT), 'U3', '2001-02-28 00:00:00', 'D', 'P', 'A', NULL, 10, 1, 100)",
  });
}

// On SQLite itself and through the SQLite ODBC driver, which hands over
// the same stored bytes.
class UnreadableTextMigration : public ::testing::TestWithParam<TestEngineKind> {};

TEST_P(UnreadableTextMigration, FailsTheRecordsWithTheReasonAndAltersNoText) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  CreateEarlierRelease(db);
  const TableSnapshot before = TakeSnapshot(db, EarlierReleaseTables());

  const MigrationRun migration = MigrateBothRuns(db, false);

  EXPECT_TRUE(migration.outcome.ran);
  EXPECT_EQ(migration.outcome.error, teRecord);
  EXPECT_TRUE(migration.boxes.isEmpty()) << migration.boxes.join(" / ").toStdString();
  EXPECT_EQ(migration.notes,
            (QStringList{NotUtf8("поле FName записи с ключом \"U1\"", "D1 F2 E0 ED EE EA"),
                         NotUtf8("поле UK записи с нечитаемым ключом (байты 4B 33 C0)", "4B 33 C0"),
                         NotUtf8("поле UK записи с нечитаемым ключом (байты 4B 33 C1)", "4B 33 C1")}));
  // The object in objects; the first card record of U3 in all three
  // histories, the second in the balances (in the periods it starts none).
  EXPECT_EQ(migration.log.filter(QStringLiteral(" - ошибка переноса")).size(), 5) << migration.log.join("\n").toStdString();
  EXPECT_TRUE(TakeSnapshot(db, EarlierReleaseTables()) == before);

  // The failed records are missing, everything else arrived byte for byte.
  EXPECT_EQ(db.Rows("SELECT ID, hex(Obj_Name) FROM BF_O ORDER BY ID"),
            (QStringList{"U2|EFBBBFD097D0B4D0B0D0BDD0B8D0B5", "U3|" + QString::fromLatin1(QByteArray("Станок").toHex().toUpper())}));
  for (const char* table : {"BF_W", "BF_H", "BF_S"})
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT ID || '|' || Obj_ID FROM %1 ORDER BY ID").arg(table)),
              (QStringList{"K1|U1", "K2|U2"}))
        << table;
}

INSTANTIATE_TEST_SUITE_P(Engines, UnreadableTextMigration,
                         ::testing::Values(TestEngineKind::Sqlite, TestEngineKind::Odbc),
                         [](const ::testing::TestParamInfo<TestEngineKind>& param) { return EngineName(param.param); });

}  // namespace
