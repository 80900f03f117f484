// A row that a trigger or a constraint refuses in the middle of a save of
// many rows: the embedded engine names its record, the save is undone as a
// whole, and the engine goes on as before.
#include "data/qor/TqorError.h"
#include "data/qor/TqorTable.h"
#include "tests/TestDatabases.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct RefusalCase {
  const char* name;
  QStringList setup;     // makes table R, and what refuses its row U2
  QString refusedValue;  // U2's N ("" null)
  TqorErrorKind kind;
};

void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }

class RefusedRecordTest : public ::testing::TestWithParam<RefusalCase> {};

std::optional<TqorError> Saved(const QStringList& ids, const QStringList& values) {
  TqorTable table;
  table.SetSQL("SELECT * FROM R");
  table.SetUpdateTableName("R");
  table.SetKeyFieldName("ID");
  try {
    table.Open();
    for (qsizetype i = 0; i < ids.size(); ++i) {
      table.Append();
      table.FieldByName("ID").SetAsString(ids[i]);
      if (!values[i].isEmpty()) table.FieldByName("N").SetAsString(values[i]);
      table.Post();
    }
    table.ApplyUpdates();
  } catch (const TqorError& error) {
    return error;
  }
  return std::nullopt;
}

TEST_P(RefusedRecordTest, NamesTheRecordAndUndoesTheSave) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  db.ExecAll(GetParam().setup);

  const std::optional<TqorError> error = Saved({"U1", "U2", "U3"}, {"1", GetParam().refusedValue, "3"});

  ASSERT_TRUE(error) << "the save went through";
  EXPECT_EQ(error->Kind(), GetParam().kind) << error->Message().toStdString();
  EXPECT_TRUE(error->Message().endsWith("; запись с ключом «U2»")) << error->Message().toStdString();
  EXPECT_EQ(error->Facts().key, "U2");
  EXPECT_EQ(db.Rows("SELECT count(*) FROM R"), QStringList{"0"});
  // The engine is left as it was: the rows it takes are saved.
  EXPECT_FALSE(Saved({"U1", "U3"}, {"1", "3"})) << "a sound save failed";
  EXPECT_EQ(db.Rows("SELECT ID FROM R ORDER BY ID"), (QStringList{"U1", "U3"}));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedRecordTest,
    ::testing::Values(
        RefusalCase{"Trigger",
                    {"CREATE TABLE R (ID TEXT PRIMARY KEY, N INTEGER)",
                     "CREATE TRIGGER refuse BEFORE INSERT ON R WHEN NEW.N > 10 BEGIN "
                     "SELECT RAISE(ABORT, 'слишком много'); END"},
                    "20",
                    TqorErrorKind::Trigger},
        RefusalCase{"Check", {"CREATE TABLE R (ID TEXT PRIMARY KEY, N INTEGER CHECK (N < 10))"}, "20",
                    TqorErrorKind::Constraint},
        RefusalCase{"NotNull", {"CREATE TABLE R (ID TEXT PRIMARY KEY, N INTEGER NOT NULL)"}, "",
                    TqorErrorKind::Constraint}),
    [](const ::testing::TestParamInfo<RefusalCase>& row) { return std::string(row.param.name); });

}  // namespace
