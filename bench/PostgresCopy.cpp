/*
 * Builds a throwaway PostgreSQL schema for timing runs and fills it from a demo file. The
 * constructor creates the schema, points its own connection at it, makes the tables and copies the
 * rows; the destructor drops it all. Engines handed out by Engine get the URL and the schema name,
 * as a search_path set on one connection does not reach another.
 */
#include "bench/PostgresCopy.h"

#include "data/postgres/QorPgEngine.h"
#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorTable.h"
#include "schema/SchemaSql.h"
#include "tests/PgAdminConnection.h"

#include <QRandomGenerator>

#include <stdexcept>

PostgresCopy::PostgresCopy(const QString& uri, const QString& demoFile)
    : url_(uri), admin_(std::make_unique<PgAdminConnection>(url_)) {
  // Eight hex digits padded with zeros, so 42 gives bench_0000002a; the random part keeps runs on
  // one server apart.
  schema_ = QStringLiteral("bench_%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
  Exec(QStringLiteral("CREATE SCHEMA %1").arg(schema_));
  // Must precede the table statements, whose unqualified names are resolved through this path.
  Exec(QStringLiteral("SET search_path TO %1").arg(schema_));
  for (const SchemaLayout layout : {SchemaLayout::EarlierRelease, SchemaLayout::CurrentRelease})
    for (const QString& statement : SchemaStatements(layout)) Exec(statement);
  CopyTables(demoFile);
}

PostgresCopy::~PostgresCopy() {
  // Silences the notice PostgreSQL gives about the objects a CASCADE drop takes along.
  Exec(QStringLiteral("SET client_min_messages TO warning"));
  Exec(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema_));
}

std::unique_ptr<TqorEngine> PostgresCopy::Engine() const {
  return std::make_unique<QorPgEngine>(QorPgEngine::Settings::FromUrl(url_, schema_));
}

void PostgresCopy::EmptyTargets() { Exec(QStringLiteral("TRUNCATE BF_W, BF_H, BF_S")); }

void PostgresCopy::Exec(const QString& sql) { admin_->Exec(sql); }

// Copies the earlier-release tables through the dataset layer itself.
void PostgresCopy::CopyTables(const QString& demoFile) {
  TqorDatabase from, to;
  from.SetEngine(MakeEngine(demoFile));
  to.SetEngine(Engine());
  if (!from.Connect() || !to.Connect()) throw std::runtime_error("cannot connect for the copy");
  for (const QString& table : SchemaTables(SchemaLayout::EarlierRelease)) {
    TqorTable source(&from), target(&to);
    source.SetSQL(QStringLiteral("SELECT * FROM ") + table);
    source.Open();
    target.SetSQL(QStringLiteral("SELECT * FROM ") + table);
    target.SetUpdateTableName(table);
    target.Open();
    for (source.First(); !source.Eof(); source.Next()) {
      target.Append();
      for (int i = 0; i < source.FieldCount(); ++i) {
        TqorField field = source.Fields(i);
        // Fields are matched by name, not position, and a null is left unset so that it does not
        // become an empty text.
        if (!field.IsNull()) target.FieldByName(field.FieldName()).SetAsString(field.AsString());
      }
      target.Post();
    }
    target.ApplyUpdates();
    target.CommitUpdates();
  }
  // Gathers planner statistics once the rows are in, so that timed queries are not planned on
  // guesses about freshly filled tables.
  for (const SchemaLayout layout : {SchemaLayout::EarlierRelease, SchemaLayout::CurrentRelease})
    for (const QString& table : SchemaTables(layout)) Exec(QStringLiteral("ANALYZE ") + table);
}
