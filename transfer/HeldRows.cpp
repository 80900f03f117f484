#include "transfer/HeldRows.h"

#include "data/qor/QorRowSet.h"
#include "data/qor/TqorEngine.h"
#include "data/qor/TqorError.h"
#include "transfer/TargetKeys.h"

#include <QLocale>
#include <QStringList>

namespace {

// A lock held past the engine's wait fails the count when lockFails;
// otherwise, like any failure, it leaves the table uncounted.
std::optional<int64_t> Count(TqorEngine& engine, const QString& table, bool lockFails) {
  // The table is named as the transfers' own queries name it, unquoted, so
  // that the count is of the table they read and write; the names are the
  // program's own.
  QorRowSet rows;
  try {
    engine.Select(QStringLiteral("SELECT count(*) FROM ") + table, rows);
  } catch (const TqorLockError&) {
    if (lockFails) throw;
    return std::nullopt;
  } catch (const TqorError&) {
    return std::nullopt;
  }
  if (rows.ColumnCount() < 1 || rows.RowCount() < 1) return std::nullopt;
  return rows.Column(0).TextFormAt(0).toLongLong();
}

}  // namespace

std::optional<int64_t> RowsOf(TqorEngine& engine, const QString& table) { return Count(engine, table, false); }

std::vector<CountedTable> TargetRows(TqorEngine& engine, bool reference, bool cardFile) {
  std::vector<CountedTable> counted;
  for (const QString& table : TargetTablesOf(reference, cardFile))
    counted.push_back({table, Count(engine, table, true)});
  return counted;
}

std::vector<HeldTable> HeldOf(const std::vector<CountedTable>& tables) {
  std::vector<HeldTable> held;
  for (const CountedTable& table : tables)
    if (table.rows.value_or(0) > 0) held.push_back({table.table, *table.rows});
  return held;
}

std::vector<HeldTable> HeldTargetRows(TqorEngine& engine, bool reference, bool cardFile) {
  return HeldOf(TargetRows(engine, reference, cardFile));
}

namespace {

// "запись", "записи" or "записей", as the number asks.
QString Records(int64_t count) {
  const int64_t lastTwo = count % 100, last = count % 10;
  if (lastTwo >= 11 && lastTwo <= 14) return QStringLiteral("записей");
  if (last == 1) return QStringLiteral("запись");
  if (last >= 2 && last <= 4) return QStringLiteral("записи");
  return QStringLiteral("записей");
}

}  // namespace

QString HeldTablesText(const std::vector<HeldTable>& tables) {
  QStringList parts;
  const QLocale russian(QLocale::Russian);
  for (const HeldTable& held : tables)
    parts << QStringLiteral("%1 (%2 %3)").arg(held.table, russian.toString(static_cast<qlonglong>(held.rows)),
                                              Records(held.rows));
  return parts.join(QStringLiteral(", "));
}
