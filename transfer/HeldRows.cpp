#include "transfer/HeldRows.h"

#include "transfer/RussianCount.h"

#include "data/store/QorRowSet.h"
#include "data/qor/QorSql.h"
#include "data/qor/TqorEngine.h"
#include "data/qor/TqorError.h"
#include "transfer/StepSchema.h"
#include "transfer/TargetKeys.h"

#include <QStringList>

namespace {

// The rows of a query; a lock held past the engine's wait throws when
// lockFails, otherwise, like any failure, it gives none.
bool Counted(TqorEngine& engine, const QString& sql, bool lockFails, QorRowSet& rows) {
  try {
    engine.Select(sql, rows);
    return true;
  } catch (const TqorLockError&) {
    if (lockFails) throw;
  } catch (const TqorError&) {
  }
  return false;
}

// The table is named as the transfers' own queries name it, unquoted, so
// that the count is of the table they read and write; the names are the
// program's own.
std::optional<int64_t> Count(TqorEngine& engine, const QString& table, bool lockFails) {
  QorRowSet rows;
  if (!Counted(engine, QStringLiteral("SELECT count(*) FROM ") + table, lockFails, rows) || rows.ColumnCount() < 1 ||
      rows.RowCount() < 1)
    return std::nullopt;
  return rows.Column(0).TextFormAt(0).toLongLong();
}

// The rows of each book the chosen runs write into a table, in the order
// they write them; none when they cannot be counted. The book column is
// named as the table spells it; no value is put into the query.
std::vector<HeldTable> CountBooks(TqorEngine& engine, const QString& table, bool reference, bool cardFile) {
  std::vector<HeldTable> books;
  QString column;
  for (const StepSchema& step : StepSchemas()) {
    const bool chosen = step.run == TransferRun::Reference ? reference : cardFile;
    if (!chosen || step.book.isEmpty() || step.target.compare(table, Qt::CaseInsensitive) != 0) continue;
    books.push_back({table, step.book, 0});
    column = step.bookColumn;
  }
  if (books.empty()) return books;
  std::optional<QStringList> columns;
  try {
    columns = engine.TableColumns(table);
  } catch (const TqorError&) {
  }
  const std::optional<qsizetype> spelled = columns ? QorSql::MatchName(*columns, column) : std::nullopt;
  if (!spelled) return {};
  const QString quoted = engine.QuoteIdentifier(columns->at(*spelled));
  QorRowSet rows;
  if (!Counted(engine, QStringLiteral("SELECT %1, count(*) FROM %2 GROUP BY %1").arg(quoted, table), true, rows) ||
      rows.ColumnCount() < 2)
    return {};
  for (uint32_t row = 0; row < rows.RowCount(); ++row) {
    if (rows.Column(0).IsNull(row)) continue;
    const QString book = QString::fromUtf8(rows.Column(0).TextFormAt(row));
    for (HeldTable& counted : books)
      if (counted.book == book) counted.rows += rows.Column(1).TextFormAt(row).toLongLong();
  }
  return books;
}

}  // namespace

std::optional<int64_t> RowsOf(TqorEngine& engine, const QString& table) { return Count(engine, table, false); }

std::vector<CountedTable> TargetRows(TqorEngine& engine, bool reference, bool cardFile) {
  std::vector<CountedTable> counted;
  for (const QString& table : TargetTablesOf(reference, cardFile)) {
    CountedTable one{table, Count(engine, table, true), {}};
    if (one.rows.value_or(0) > 0) one.books = CountBooks(engine, table, reference, cardFile);
    counted.push_back(one);
  }
  return counted;
}

std::vector<HeldTable> HeldOf(const std::vector<CountedTable>& tables) {
  std::vector<HeldTable> held;
  for (const CountedTable& table : tables) {
    if (table.rows.value_or(0) <= 0) continue;
    if (table.books.empty()) {
      held.push_back({table.table, QString(), *table.rows});
      continue;
    }
    for (const HeldTable& book : table.books)
      if (book.rows > 0) held.push_back(book);
  }
  return held;
}

std::vector<HeldTable> HeldTargetRows(TqorEngine& engine, bool reference, bool cardFile) {
  return HeldOf(TargetRows(engine, reference, cardFile));
}

QString HeldTablesText(const std::vector<HeldTable>& tables) {
  QStringList parts;
  const QString* lastTable = nullptr;  // the table of the book before
  for (const HeldTable& held : tables) {
    const QString rows = QLatin1Char('(') + RussianCount(static_cast<uint64_t>(held.rows), kRecordsNoun) + QLatin1Char(')');
    if (held.book.isEmpty()) {
      parts << held.table + QLatin1Char(' ') + rows;
    } else {
      const bool sameTable = lastTable != nullptr && *lastTable == held.table;
      parts << (sameTable ? QString() : held.table + QStringLiteral(", ")) +
                   QStringLiteral("книга «%1» %2").arg(held.book, rows);
    }
    lastTable = held.book.isEmpty() ? nullptr : &held.table;
  }
  return parts.join(QStringLiteral(", "));
}
