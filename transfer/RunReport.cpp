/*
 * Gathers the figures of one Execute command and renders them twice, as aligned Russian text and
 * as indented JSON. Two queries total the money of the last records in BASFSUM and BF_S; they run
 * through one reader, which returns nothing when the engine throws. AddUpSteps fills the move
 * counts of the tables from those of the steps, so it has to run after the steps are complete and
 * before Lines or Json. Both renderers only read the report's fields, and both keep an unknown
 * count apart from zero: a dash in the text, null in the JSON.
 */
#include "transfer/RunReport.h"

#include "data/qor/QorRowSet.h"
#include "data/qor/TqorEngine.h"
#include "data/qor/TqorError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// ---------------------------------------------------------------- money

// The last record of each object, by its date, and what it closes with.
// Amounts are added up as whole kopecks, integers: sums of doubles over
// hundreds of thousands of objects come out a few kopecks apart when the
// two tables are read in different orders, for the very same amounts.
const QString kCardFileTotals = QStringLiteral(
    "SELECT count(*), sum(CAST(round(S.BalCost * 100) AS BIGINT)), sum(CAST(round(S.SumT * 100) AS BIGINT)) "
    "FROM BASFSUM AS S INNER JOIN "
    "(SELECT UC, max(Dch) AS LastDch FROM BASFSUM GROUP BY UC) AS L ON S.UC = L.UC AND S.Dch = L.LastDch");
// The three results must stay in the order of kCardFileTotals (count, cost, SumT), because Totals
// reads both queries by column position. An amount of 10.25 enters the sum as 1025.
const QString kBalanceTotals = QStringLiteral(
    "SELECT count(*), sum(CAST(round(S.Cost_end * 100) AS BIGINT)), sum(CAST(round(S.SumT_end * 100) AS BIGINT)) "
    "FROM BF_S AS S INNER JOIN "
    "(SELECT Obj_ID, max(Date_S) AS LastDate FROM BF_S GROUP BY Obj_ID) AS L ON S.Obj_ID = L.Obj_ID AND "
    "S.Date_S = L.LastDate");

// Reads one figure from row 0, so the caller must have made sure that the row exists. SUM over an
// empty table gives NULL, which counts as 0 here; the value goes through its text form, whatever
// type the engine gave the column.
double NumberAt(const QorRowSet& rows, int column) {
  const QorColumn& values = rows.Column(column);
  return values.IsNull(0) ? 0.0 : values.TextFormAt(0).toDouble();
}

// An empty table and a failed query stay distinct: the first gives totals of zero, the second
// gives none and later shows as a dash or null. The error itself is swallowed, so money that
// cannot be read does not stop the command.
std::optional<MoneyTotals> Totals(TqorEngine& engine, const QString& sql) {
  QorRowSet rows;
  try {
    engine.Select(sql, rows);
  } catch (const TqorError&) {
    return std::nullopt;
  }
  // NumberAt reads columns 0 to 2 of row 0 without a check of its own, so a result of any smaller
  // shape must end here.
  if (rows.ColumnCount() < 3 || rows.RowCount() < 1) return std::nullopt;
  MoneyTotals totals;
  totals.objects = static_cast<int64_t>(NumberAt(rows, 0));
  // The queries return whole kopecks; dividing once, after the summing, turns 123456 into 1234.56.
  totals.cost = NumberAt(rows, 1) / 100.0;
  totals.sumT = NumberAt(rows, 2) / 100.0;
  return totals;
}

// ---------------------------------------------------------------- text

const QLocale& Russian() {
  // Built at the first call and shared by the number formatters below, so the text report looks
  // the same whatever the system locale is.
  static const QLocale locale(QLocale::Russian);
  return locale;
}

// A count that is not known prints as a dash, since 0 would claim that the table was looked at and
// found empty.
QString Count(const std::optional<int64_t>& count) {
  return count ? Russian().toString(static_cast<qlonglong>(*count)) : QStringLiteral("—");
}

QString Count(uint64_t count) { return Russian().toString(static_cast<qulonglong>(count)); }

QString Money(double value) { return Russian().toString(value, 'f', 2); }

QString Seconds(double seconds) { return Russian().toString(seconds, 'f', 2); }

// Rows of cells as aligned lines: the first leftColumns columns to the left,
// the others to the right, two blanks between columns.
QStringList Aligned(const std::vector<QStringList>& rows, int leftColumns) {
  // Two passes are needed: a column's width is known only after the cells of all rows have been
  // measured, the heading row included.
  std::vector<qsizetype> widths;
  for (const QStringList& row : rows) {
    // Rows may differ in length; the list grows to the longest one, and a new column starts at
    // width 0.
    if (widths.size() < static_cast<size_t>(row.size())) widths.resize(static_cast<size_t>(row.size()), 0);
    for (qsizetype c = 0; c < row.size(); ++c) {
      qsizetype& width = widths[static_cast<size_t>(c)];
      width = std::max(width, row[c].size());
    }
  }
  QStringList lines;
  for (const QStringList& row : rows) {
    QString line;
    for (qsizetype c = 0; c < row.size(); ++c) {
      const qsizetype width = widths[static_cast<size_t>(c)];
      if (c > 0) line += QStringLiteral("  ");
      // With the heading "Таблица" (7 characters), the cell "BF_O" gets three blanks of padding,
      // and the two separating blanks come before the next column. Widths count characters, so the
      // columns line up only in a fixed-width font.
      line += c < leftColumns ? row[c].leftJustified(width) : row[c].rightJustified(width);
    }
    while (line.endsWith(QLatin1Char(' '))) line.chop(1);
    // By now the padding of a left-aligned or empty last cell has been chopped off, so no line
    // ends in blanks.
    lines << line;
  }
  return lines;
}

QString Heading(const RunReport& report) {
  // Real leaves the switch and takes the plain heading at the end. There is no default case, so a
  // compiler that checks enum switches can point out a mode added later.
  switch (report.mode) {
    case RunReport::Mode::DryRun:
      return QStringLiteral("Отчет о проверке без записи (база данных не изменена; цифры те, что дал бы перенос)");
    case RunReport::Mode::Atomic:
      // Only this mode has two outcomes to tell apart: kept says whether the single transaction
      // stayed or was rolled back.
      return report.kept ? QStringLiteral("Отчет о переносе одной транзакцией (изменения сохранены)")
                         : QStringLiteral("Отчет о переносе одной транзакцией (изменения отменены, база данных "
                                          "осталась как была; цифры те, что дал бы перенос)");
    case RunReport::Mode::Real: break;
  }
  return QStringLiteral("Отчет о переносе");
}

// Gives four cells in either case, matching the four headings of the money table in Lines.
QStringList MoneyRow(const QString& name, const std::optional<MoneyTotals>& totals) {
  if (!totals) return {name, QStringLiteral("—"), QStringLiteral("—"), QStringLiteral("—")};
  // Wrapping the count in an optional picks the signed overload of Count; a bare int64_t would
  // convert to uint64_t and take the other one.
  return {name, Count(std::optional<int64_t>(totals->objects)), Money(totals->cost), Money(totals->sumT)};
}

// ---------------------------------------------------------------- JSON

QJsonValue Number(const std::optional<int64_t>& count) {
  // Null tells a reading program that the count is unknown, where 0 would be a real result.
  return count ? QJsonValue(static_cast<qint64>(*count)) : QJsonValue(QJsonValue::Null);
}

// QJsonValue holds signed 64-bit integers and none unsigned, hence the cast; it keeps the value
// for counts up to 2^63 - 1.
QJsonValue Number(uint64_t count) { return QJsonValue(static_cast<qint64>(count)); }

// Fixed names for programs, independent of the Russian captions. StepCaptionOf gives Norms and
// NormHistory the same caption, so this key is what separates them.
QString StepKey(TransferStep step) {
  switch (step) {
    case TransferStep::Objects: return QStringLiteral("objects");
    case TransferStep::Norms: return QStringLiteral("norms");
    case TransferStep::Classification: return QStringLiteral("classification");
    case TransferStep::Locations: return QStringLiteral("locations");
    case TransferStep::NormHistory: return QStringLiteral("normHistory");
    case TransferStep::Balances: return QStringLiteral("balances");
  }
  return QString();
}

QString ModeKey(RunReport::Mode mode) {
  switch (mode) {
    case RunReport::Mode::DryRun: return QStringLiteral("dryRun");
    case RunReport::Mode::Atomic: return QStringLiteral("atomic");
    case RunReport::Mode::Real: break;
  }
  return QStringLiteral("real");
}

// Money in whole cents, and seconds in whole milliseconds: the sums of
// binary fractions would otherwise show their last digits.
double Rounded(double value, double perUnit) { return std::round(value * perUnit) / perUnit; }

// Here cost and sumT are the JSON key names, which differ between the two tables; the amounts come
// from totals. Rounded with 100 turns 0.30000000000000004 into 0.3.
QJsonValue MoneyObject(const QString& table, const QString& cost, const QString& sumT,
                       const std::optional<MoneyTotals>& totals) {
  if (!totals) return QJsonValue(QJsonValue::Null);
  return QJsonObject{{QStringLiteral("table"), table},
                     {QStringLiteral("objects"), static_cast<qint64>(totals->objects)},
                     {cost, Rounded(totals->cost, 100)},
                     {sumT, Rounded(totals->sumT, 100)}};
}

// Qt writes a local time in ISO form without its offset. Restating the moment at its own fixed
// offset keeps the clock time and adds the offset, such as +03:00; an invalid moment becomes an
// empty string.
QString Moment(const QDateTime& moment) {
  return moment.isValid() ? moment.toOffsetFromUtc(moment.offsetFromUtc()).toString(Qt::ISODateWithMs) : QString();
}

}  // namespace

std::optional<MoneyTotals> RunReport::CardFileTotals(TqorEngine& engine) { return Totals(engine, kCardFileTotals); }

std::optional<MoneyTotals> RunReport::BalanceTotals(TqorEngine& engine) { return Totals(engine, kBalanceTotals); }

void RunReport::AddUpSteps() {
  for (TableReport& table : tables) {
    // Starting from zero makes a repeated call give the same figures instead of doubling them. The
    // before and after counts are not touched.
    table.added = table.changed = table.deleted = table.rejected = 0;
    for (const StepReport& step : steps) {
      // Names are matched without letter case. Two steps can feed one table: if Norms adds 10 rows
      // to BF_Norm and Classification adds 5, the table shows 15.
      if (step.table.compare(table.table, Qt::CaseInsensitive) != 0) continue;
      table.added += step.added;
      table.changed += step.changed;
      table.deleted += step.deleted;
      table.rejected += step.rejected;
    }
  }
}

QStringList RunReport::Lines() const {
  // A command stopped by its checks has no text report, while Json still returns an object for it,
  // with ran set to false.
  if (!ran) return {};
  QStringList lines{Heading(*this)};
  std::vector<QStringList> rows{{QStringLiteral("Таблица"), QStringLiteral("Было"), QStringLiteral("Добавлено"),
                                 QStringLiteral("Изменено"), QStringLiteral("Удалено"), QStringLiteral("Отклонено"),
                                 QStringLiteral("Стало")}};
  for (const TableReport& table : tables)
    rows.push_back({table.table, Count(table.before), Count(table.added), Count(table.changed), Count(table.deleted),
                    Count(table.rejected), Count(table.after)});
  lines << Aligned(rows, 1) << QString();

  // Assigning drops the rows of the first table but reuses the variable, so each table is aligned
  // by its own widths.
  rows = {{QStringLiteral("Шаг"), QStringLiteral("Таблица"), QStringLiteral("Источник"), QStringLiteral("Результат"),
           QStringLiteral("Итог"), QStringLiteral("Время, с")}};
  for (const StepReport& step : steps)
    rows.push_back({step.caption, step.table, Count(step.source), Count(step.result),
                    step.succeeded ? QStringLiteral("ok") : QStringLiteral("ошибка"), Seconds(step.seconds)});
  lines << Aligned(rows, 2);
  // The total is the time from start to finish, not the sum of the step times, so work between the
  // steps counts too: 1500 ms shows as 1,50.
  lines << QStringLiteral("Всего: %1 с").arg(Seconds(started.msecsTo(finished) / 1000.0));

  if (money) {
    rows = {{QStringLiteral("Последняя запись каждого объекта"), QStringLiteral("Объектов"),
             QStringLiteral("BalCost, Cost_end"), QStringLiteral("SumT, SumT_end")},
            MoneyRow(QStringLiteral("BASFSUM"), cardFile),
            MoneyRow(QStringLiteral("BF_S до переноса"), balancesBefore),
            MoneyRow(QStringLiteral("BF_S после переноса"), balancesAfter)};
    // The blank line goes in with the money table, so a report without money ends at the total
    // time.
    lines << QString() << Aligned(rows, 1);
  }
  return lines;
}

QByteArray RunReport::Json() const {
  QJsonArray tableArray;
  for (const TableReport& table : tables)
    tableArray.append(QJsonObject{{QStringLiteral("table"), table.table},
                                  {QStringLiteral("before"), Number(table.before)},
                                  {QStringLiteral("added"), Number(table.added)},
                                  {QStringLiteral("changed"), Number(table.changed)},
                                  {QStringLiteral("deleted"), Number(table.deleted)},
                                  {QStringLiteral("rejected"), Number(table.rejected)},
                                  {QStringLiteral("after"), Number(table.after)}});
  QJsonArray stepArray;
  for (const StepReport& step : steps)
    stepArray.append(QJsonObject{{QStringLiteral("step"), StepKey(step.step)},
                                 {QStringLiteral("caption"), step.caption},
                                 {QStringLiteral("table"), step.table},
                                 {QStringLiteral("source"), Number(step.source)},
                                 {QStringLiteral("result"), Number(step.result)},
                                 {QStringLiteral("added"), Number(step.added)},
                                 {QStringLiteral("changed"), Number(step.changed)},
                                 {QStringLiteral("deleted"), Number(step.deleted)},
                                 {QStringLiteral("replacedAll"), step.replacedAll},
                                 {QStringLiteral("rejected"), Number(step.rejected)},
                                 {QStringLiteral("saved"), step.saved},
                                 {QStringLiteral("succeeded"), step.succeeded},
                                 {QStringLiteral("seconds"), Rounded(step.seconds, 1000)}});
  // Moments that were never set come out as empty strings, and the duration is then 0.
  QJsonObject root{{QStringLiteral("ran"), ran},
                   {QStringLiteral("mode"), ModeKey(mode)},
                   {QStringLiteral("succeeded"), succeeded},
                   {QStringLiteral("kept"), kept},
                   {QStringLiteral("started"), Moment(started)},
                   {QStringLiteral("finished"), Moment(finished)},
                   {QStringLiteral("seconds"), started.isValid() ? started.msecsTo(finished) / 1000.0 : 0.0},
                   {QStringLiteral("tables"), tableArray},
                   {QStringLiteral("steps"), stepArray}};
  // Without money the key is absent altogether; when it is present, a side that could not be read
  // is null inside it.
  if (money)
    root.insert(QStringLiteral("money"),
                QJsonObject{{QStringLiteral("basis"), QStringLiteral("the last record of each object")},
                            {QStringLiteral("cardFile"),
                             MoneyObject(QStringLiteral("BASFSUM"), QStringLiteral("BalCost"), QStringLiteral("SumT"),
                                         cardFile)},
                            {QStringLiteral("balancesBefore"),
                             MoneyObject(QStringLiteral("BF_S"), QStringLiteral("Cost_end"),
                                         QStringLiteral("SumT_end"), balancesBefore)},
                            {QStringLiteral("balancesAfter"),
                             MoneyObject(QStringLiteral("BF_S"), QStringLiteral("Cost_end"),
                                         QStringLiteral("SumT_end"), balancesAfter)}});
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}
