// A remembered text matches a later field exactly when their AsString()
// would be equal: the card-file passes start a period on every change.
#include "data/qor/TqorError.h"
#include "data/qor/TqorTable.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"
#include "transfer/cardfile/RememberedText.h"

#include <gtest/gtest.h>

namespace {

TEST(RememberedText, MatchesExactlyWhenTheStringsAreEqual) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  db.ExecAll({
      "CREATE TABLE t (V VARCHAR, N INTEGER)",
      "INSERT INTO t VALUES ('0001', 1)",
      "INSERT INTO t VALUES ('0001 ', 1)",     // a trailing blank is a change
      "INSERT INTO t VALUES ('0O01', 2)",
      "INSERT INTO t VALUES ('abc', 10)",
      "INSERT INTO t VALUES ('ABC', 10)",      // so is letter case
      "INSERT INTO t VALUES ('Цех', -1)",
      "INSERT INTO t VALUES ('цех', NULL)",
      "INSERT INTO t VALUES (CAST(X'EFBBBF616263' AS TEXT), NULL)",  // byte-order mark, then abc
      "INSERT INTO t VALUES ('abc' || char(0), NULL)",               // a NUL byte is a character too
      "INSERT INTO t VALUES ('', NULL)",
      "INSERT INTO t VALUES (NULL, NULL)",
      "INSERT INTO t VALUES ('XXXXXXXXXX', NULL)",
  });
  TqorTable table;
  table.SetSQL("SELECT * FROM t");
  table.Open();
  const int rows = table.RecordCount();
  for (const char* column : {"V", "N"}) {
    const TqorField field = table.FieldByName(column);
    for (int a = 1; a <= rows; ++a) {
      table.First();
      for (int i = 1; i < a; ++i) table.Next();
      const QString first = field.AsString();
      RememberedText remembered;
      remembered.Remember(field);
      table.First();
      for (int b = 1; b <= rows; ++b, table.Next())
        EXPECT_EQ(remembered.Matches(field), field.AsString() == first) << column << ' ' << a << '/' << b;
    }
  }
  // The starting value of a pass is a text of its own.
  RememberedText start(QString(10, QLatin1Char('X')));
  table.Last();
  EXPECT_TRUE(start.Matches(table.FieldByName("V")));
  table.Prior();
  EXPECT_FALSE(start.Matches(table.FieldByName("V")));
}

// Bytes that are not UTF-8 have no text to remember or to compare: both
// fail, as reading them does, instead of matching some other text.
TEST(RememberedText, UnreadableTextsAreNeitherRememberedNorMatched) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  db.ExecAll({
      "CREATE TABLE t (V VARCHAR)",
      "INSERT INTO t VALUES (CAST(X'61C3' AS TEXT))",  // cut-off sequences
      "INSERT INTO t VALUES (CAST(X'61E2' AS TEXT))",
  });
  TqorTable table;
  table.SetSQL("SELECT * FROM t");
  table.Open();
  const TqorField field = table.FieldByName("V");
  RememberedText remembered(QStringLiteral("a\uFFFD"));
  for (table.First(); !table.Eof(); table.Next()) {
    EXPECT_THROW(remembered.Matches(field), TqorError);
    EXPECT_THROW(remembered.Remember(field), TqorError);
  }
}

}  // namespace
