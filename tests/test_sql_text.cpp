// The one way names enter statements, and the check that a statement built
// by the program is one statement.
#include "data/qor/QorSql.h"

#include <gtest/gtest.h>

namespace {

// Quoting wraps the name in the quote character and doubles each one already inside, so a"b
// becomes "a""b" and no name can end its own quotes early. Names that arrive quoted are quoted
// again, a dot does not split a name, and an empty name still yields a pair of quotes.
TEST(SqlTextTest, IdentifiersAreQuotedWhateverTheyLookLike) {
  struct Case {
    const char* name;
    const char* quoted;
  };
  const Case cases[] = {
      {"BF_S", "\"BF_S\""},
      {"\"x\" FROM STDIN; DROP TABLE public.basfund; --", "\"\"\"x\"\" FROM STDIN; DROP TABLE public.basfund; --\""},
      {"\"already quoted\"", "\"\"\"already quoted\"\"\""},
      {"a.b", "\"a.b\""},
      {"Схема учета", "\"Схема учета\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QorSql::QuoteIdentifier(QString::fromUtf8(c.name)), QString::fromUtf8(c.quoted)) << c.name;
  EXPECT_EQ(QorSql::QuoteIdentifier(QStringLiteral("a`b"), QLatin1Char('`')), QStringLiteral("`a``b`"));
}

// A semicolon counts only outside string literals, quoted names and comments, where a doubled
// quote does not close the text. After the closing semicolon these cases accept nothing but white
// space, and an unclosed quote or comment makes the answer false.
TEST(SqlTextTest, TellsOneStatementFromSeveral) {
  struct Case {
    const char* sql;
    bool one;
  };
  const Case cases[] = {
      {"SELECT * FROM BF_S", true},
      {"SELECT * FROM BF_S;", true},
      {"SELECT * FROM BF_S ;  \n", true},
      {"SELECT 'a;b' FROM \"c;d\"", true},
      {"SELECT 'it''s; fine'", true},
      {"SELECT \"x\"\"; y\" FROM t", true},
      {"SELECT 1 -- ; DROP TABLE t\n", true},
      {"SELECT 1 /* ; DROP TABLE t */", true},
      {"SELECT 1; DROP TABLE t", false},
      {"SELECT 1;; SELECT 2", false},
      {"SELECT 1; 'x'", false},
      {"SELECT 'unclosed; DROP TABLE t", false},
      {"SELECT \"unclosed", false},
      {"SELECT 1 /* unclosed", false},
      {"INSERT INTO \"\"\"x\"\" FROM STDIN; DROP TABLE b; --\" VALUES (1)", true},
  };
  for (const Case& c : cases) EXPECT_EQ(QorSql::HoldsOneStatement(QString::fromUtf8(c.sql)), c.one) << c.sql;
}

TEST(SqlTextTest, NamesAreMatchedExactlyThenIgnoringCaseButNeverAmbiguously) {
  // BF_W and bf_w differ only in case: an exact spelling still picks its own index, while Bf_W
  // fits both and gets none.
  const QStringList names = {"bf_s", "BF_W", "bf_w", "Obj_ID"};
  EXPECT_EQ(QorSql::MatchName(names, "BF_W"), 1);
  EXPECT_EQ(QorSql::MatchName(names, "BF_S"), 0);
  EXPECT_EQ(QorSql::MatchName(names, "obj_id"), 3);
  EXPECT_EQ(QorSql::MatchName(names, "Bf_W"), std::nullopt);  // two spellings fit
  EXPECT_EQ(QorSql::MatchName(names, "BF_H"), std::nullopt);
}

}  // namespace
