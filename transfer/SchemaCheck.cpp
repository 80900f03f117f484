#include "transfer/SchemaCheck.h"

#include "data/qor/TqorEngine.h"
#include "data/qor/TqorError.h"
#include "transfer/QueryNames.h"
#include "transfer/StepSchema.h"

#include <optional>

namespace {

QString NoTable(const QString& table) { return QStringLiteral("нет таблицы %1").arg(table); }

QString NoColumn(const QString& table, const QString& column) {
  return QStringLiteral("в таблице %1 нет столбца %2").arg(table, column);
}

bool HasColumn(const QStringList& columns, const QString& name) { return columns.contains(name, Qt::CaseInsensitive); }

// What is missing of the tables a query reads and the columns it names
// through them; empty when all of them are there.
QStringList MissingNames(TqorEngine& engine, const QueryNames& names) {
  QStringList problems;
  for (const QString& table : names.tables) {
    const std::optional<QStringList> columns = engine.TableColumns(table);
    if (!columns) {
      problems << NoTable(table);
      continue;
    }
    for (const auto& [owner, column] : names.columns)
      if (owner == table && !HasColumn(*columns, column)) problems << NoColumn(table, column);
  }
  return problems;
}

// The engine's reason in the first line of its words: a problem takes one
// line of the box (PostgreSQL adds lines that show where in the query).
QString RefusedQuery(const QStringList& tables, const QString& reason) {
  const QString read = tables.size() == 1 ? QStringLiteral("таблице %1").arg(tables.front())
                                          : QStringLiteral("таблицам %1").arg(tables.join(QStringLiteral(", ")));
  return QStringLiteral("запрос к %1 не удалось подготовить: %2").arg(read, reason.section(QLatin1Char('\n'), 0, 0).trimmed());
}

QStringList SourceProblems(TqorEngine& engine, const StepSchema& step) {
  QString sql;
  step.sourceSql(nullptr, sql);
  try {
    engine.QueryColumns(sql);
    return {};
  } catch (const TqorError& refused) {
    const QueryNames names = NamesInQuery(sql);
    QStringList missing;
    try {
      missing = MissingNames(engine, names);
    } catch (const TqorError&) {
      // The tables cannot be looked into (a view broken itself, say): the
      // engine's reason for refusing the query says more.
    }
    return missing.isEmpty() ? QStringList{RefusedQuery(names.tables, refused.Message())} : missing;
  }
}

// A column named as the step names it, which the database may spell in
// other letters.
QString AsTheStepNamesIt(const StepSchema& step, const QString& column) {
  for (const QString& named : step.columns)
    if (named.compare(column, Qt::CaseInsensitive) == 0) return named;
  return column;
}

QStringList TargetProblems(TqorEngine& engine, const StepSchema& step) {
  const std::optional<QStringList> columns = engine.TableColumns(step.target);
  if (!columns) return {NoTable(step.target)};
  QStringList problems;
  for (const QString& column : step.columns)
    if (!HasColumn(*columns, column)) problems << NoColumn(step.target, column);
  // A date-time is carried to the millisecond; a column that rounds it
  // could even move it into another day or year.
  for (const TqorEngine::ColumnType& coarse : engine.CoarseDateTimeColumns(step.target, step.columns))
    problems << QStringLiteral("в таблице %1 столбец %2 имеет тип %3, который не хранит дату и время с точностью до "
                               "миллисекунды (округлил бы их или отбросил часть): измените его тип на timestamp")
                    .arg(step.target, AsTheStepNamesIt(step, coarse.column), coarse.type);
  return problems;
}

bool Chosen(const StepSchema& step, bool reference, bool cardFile) {
  return step.run == TransferRun::Reference ? reference : cardFile;
}

}  // namespace

QStringList SchemaProblems(TqorEngine& engine, bool reference, bool cardFile) {
  QStringList problems;
  for (const StepSchema& step : StepSchemas()) {
    if (!Chosen(step, reference, cardFile)) continue;
    for (const auto check : {&SourceProblems, &TargetProblems}) {
      try {
        problems << check(engine, step);
      } catch (const TqorError& error) {
        problems << error.Message();
      }
    }
  }
  problems.removeDuplicates();
  return problems;
}
