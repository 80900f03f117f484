// The tests' own connection to the PostgreSQL server reads rows back in the
// texts the expected tables of every engine are written in.
#include "tests/TestDatabases.h"

#include <gtest/gtest.h>

namespace {

TEST(PgAdminConnectionTest, ReadsEachValueInTheTextTheExpectedTablesUse) {
  TestDatabase db(TestEngineKind::Postgres);
  REQUIRE_TEST_DATABASE(db);
  struct Case {
    const char* value;  // an expression
    const char* text;
  } const cases[] = {
      {"TIMESTAMP '2001-01-15 00:00:00'", "2001-01-15 00:00:00"},
      {"TIMESTAMP '2001-01-15 10:11:12.345'", "2001-01-15 10:11:12.345"},
      {"DATE '2001-01-31'", "2001-01-31"},
      {"CAST(100.25 AS NUMERIC(12, 2))", "100.25"},
      {"CAST(120 AS NUMERIC(12, 2))", "120"},
      {"CAST(0.1 AS DOUBLE PRECISION)", "0.1"},
      {"CAST(-5 AS BIGINT)", "-5"},
      {"TRUE", "true"},
      {"CAST(NULL AS TIMESTAMP)", "<null>"},
      {"CAST('Станок' AS VARCHAR(20))", "Станок"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT %1, 'x'").arg(QString::fromUtf8(c.value))),
              QStringList{QString::fromUtf8(c.text) + QStringLiteral("|x")});
  }
}

}  // namespace
