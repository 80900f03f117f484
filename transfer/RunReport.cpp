#include "transfer/RunReport.h"

#include "data/store/QorRowSet.h"
#include "data/qor/TqorEngine.h"
#include "data/qor/TqorError.h"
#include "transfer/StepSchema.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// ---------------------------------------------------------------- money

// The SQL of either engine family: PostgreSQL, or SQLite (also what an
// ODBC source that is not PostgreSQL is taken for).
enum class Dialect { Sqlite, Postgres };

Dialect DialectOf(const TqorEngine& engine) {
  return engine.DbmsName().contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) ? Dialect::Postgres
                                                                                        : Dialect::Sqlite;
}

// An object's records from its last, in the reverse of the balance
// transfer's order: by the date as an instant, then by the key's bytes.
// SQLite may hold one instant as texts of several forms ('2001-01-31',
// '2001-01-31 00:00:00', '2001-01-31T00:00:00.000'), which julianday()
// makes one number. A record without a date comes first in the transfer,
// so last here, where SQLite puts nulls anyway.
QString LatestFirst(Dialect dialect, const QString& date, const QString& key) {
  if (dialect == Dialect::Postgres)
    return QStringLiteral("%1 DESC NULLS LAST, %2 COLLATE \"C\" DESC").arg(date, key);
  return QStringLiteral("julianday(%1) DESC, %2 COLLATE BINARY DESC").arg(date, key);
}

// Whether the record's month is not after the month of the disposal.
QString NotAfterMonthOf(Dialect dialect, const QString& record, const QString& disposal) {
  if (dialect == Dialect::Postgres)
    return QStringLiteral("date_trunc('month', %1) <= date_trunc('month', %2)").arg(record, disposal);
  return QStringLiteral("substr(%1, 1, 7) <= substr(%2, 1, 7)").arg(record, disposal);
}

// An amount as whole kopecks added up: sums of doubles over hundreds of
// thousands of objects come out a few kopecks apart when the two tables
// are read in different orders, for the very same amounts. PostgreSQL's
// sum of BIGINT is a numeric, which would arrive as a double: the sum is
// cast back, and fails the query rather than wrap where it overflows, as
// SQLite's sum does.
QString Kopecks(const QString& amount) {
  return QStringLiteral("CAST(sum(CAST(round(%1 * 100) AS BIGINT)) AS BIGINT)").arg(amount);
}

// Why the balance transfer takes a card record or leaves it out.
enum class Reason { Taken = 0, NoObject = 1, AfterDisposal = 2, DisposedObject = 3 };

QString Code(Reason reason) { return QString::number(static_cast<int>(reason)); }

// One row per reason that has records: the reason, its records, their
// objects and their money; for the records taken, only each object's last.
// The records are those of the balance transfer's query, BASFSUM joined to
// BASFUND on UC, with its rule for disposed objects.
QString CardFileSql(Dialect dialect, bool skipRetired) {
  const QString disposed =
      skipRetired ? QStringLiteral("WHEN B.DDOut IS NOT NULL THEN %1 ").arg(Code(Reason::DisposedObject)) : QString();
  const QString reason =
      QStringLiteral("CASE WHEN B.UC IS NULL THEN %1 WHEN B.DDOut IS NULL THEN %2 %3"
                     "WHEN S.Dch IS NULL OR %4 THEN %2 ELSE %5 END")
          .arg(Code(Reason::NoObject), Code(Reason::Taken), disposed,
               NotAfterMonthOf(dialect, QStringLiteral("S.Dch"), QStringLiteral("B.DDOut")),
               Code(Reason::AfterDisposal));
  return QStringLiteral(
             "SELECT Reason, count(*), count(DISTINCT UC), %1, %2 FROM "
             "(SELECT Reason, UC, BalCost, SumT, row_number() OVER (PARTITION BY UC, Reason ORDER BY %3) AS Place FROM "
             "(SELECT S.UK, S.UC, S.Dch, S.BalCost, S.SumT, %4 AS Reason "
             "FROM BASFSUM AS S LEFT JOIN BASFUND AS B ON S.UC = B.UC) AS R) AS P "
             "WHERE Reason <> %5 OR Place = 1 GROUP BY Reason")
      .arg(Kopecks(QStringLiteral("BalCost")), Kopecks(QStringLiteral("SumT")),
           LatestFirst(dialect, QStringLiteral("Dch"), QStringLiteral("UK")), reason, Code(Reason::Taken));
}

// Each object's last row of BF_S, by its date as an instant, then its key.
QString BalanceSql(Dialect dialect) {
  return QStringLiteral(
             "SELECT count(*), %1, %2 FROM "
             "(SELECT Cost_end, SumT_end, row_number() OVER (PARTITION BY Obj_ID ORDER BY %3) AS Place FROM BF_S) AS P "
             "WHERE Place = 1")
      .arg(Kopecks(QStringLiteral("Cost_end")), Kopecks(QStringLiteral("SumT_end")),
           LatestFirst(dialect, QStringLiteral("Date_S"), QStringLiteral("ID")));
}

// A whole number of the result; a null (the sum of no amounts) is 0.
// False when the cell holds no 64-bit integer.
bool IntegerAt(const QorRowSet& rows, int column, uint32_t row, int64_t& value) {
  const QorColumn& values = rows.Column(column);
  if (values.IsNull(row)) {
    value = 0;
    return true;
  }
  bool ok = false;
  value = values.TextFormAt(row).toLongLong(&ok);
  return ok;
}

// Runs a query of the money; false when it fails.
bool Select(TqorEngine& engine, const QString& sql, int columns, QorRowSet& rows) {
  try {
    engine.Select(sql, rows);
  } catch (const TqorError&) {
    return false;
  }
  return rows.ColumnCount() >= columns;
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

// Kopecks as rubles with two decimals, the digits grouped as Russian
// writes them: "4 160 727 202,69".
QString Money(int64_t kopecks) {
  const uint64_t magnitude = kopecks < 0 ? 0 - static_cast<uint64_t>(kopecks) : static_cast<uint64_t>(kopecks);
  const QString text = Russian().toString(static_cast<qulonglong>(magnitude / 100)) + Russian().decimalPoint() +
                       QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
  return kopecks < 0 ? Russian().negativeSign() + text : text;
}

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
  switch (report.mode) {
    case RunReport::Mode::DryRun:
      if (report.stopped)
        return QStringLiteral("Отчет о проверке без записи (база данных не изменена; проверка прервана, цифры — до "
                              "отката)");
      return QStringLiteral("Отчет о проверке без записи (база данных не изменена; цифры те, что дал бы перенос)");
    case RunReport::Mode::Atomic:
      if (report.kept) return QStringLiteral("Отчет о переносе одной транзакцией (изменения сохранены)");
      // The figures were read before the transaction was undone.
      return report.stopped ? QStringLiteral("Отчет о переносе одной транзакцией (изменения отменены, база данных не "
                                             "изменена; перенос прерван, цифры — до отката)")
                            : QStringLiteral("Отчет о переносе одной транзакцией (изменения отменены, база данных не "
                                             "изменена; перенос не удался, цифры — до отката)");
    case RunReport::Mode::Real: break;
  }
  return QStringLiteral("Отчет о переносе");
}

// A row of the money: its caption, objects, records and the two amounts.
QStringList MoneyRow(const QString& name, const std::optional<MoneyTotals>& totals) {
  if (!totals) return {name, QStringLiteral("—"), QStringLiteral("—"), QStringLiteral("—"), QStringLiteral("—")};
  const std::optional<int64_t> objects = totals->objects;
  return {name, Count(objects), Count(objects), Money(totals->costKopecks), Money(totals->sumTKopecks)};
}

QStringList LeftOutRow(const QString& name, const LeftOutRecords& records) {
  return {name, Count(std::optional<int64_t>(records.objects)), Count(std::optional<int64_t>(records.records)),
          Money(records.costKopecks), Money(records.sumTKopecks)};
}

std::optional<MoneyTotals> TakenOf(const std::optional<CardFileMoney>& money) {
  if (!money) return std::nullopt;
  return static_cast<const MoneyTotals&>(*money);
}

// ---------------------------------------------------------------- JSON

QJsonValue Number(const std::optional<int64_t>& count) {
  // Null tells a reading program that the count is unknown, where 0 would be a real result.
  return count ? QJsonValue(static_cast<qint64>(*count)) : QJsonValue(QJsonValue::Null);
}

// QJsonValue holds signed 64-bit integers and none unsigned, hence the cast; it keeps the value
// for counts up to 2^63 - 1.
QJsonValue Number(uint64_t count) { return QJsonValue(static_cast<qint64>(count)); }

QString ModeKey(RunReport::Mode mode) {
  switch (mode) {
    case RunReport::Mode::DryRun: return QStringLiteral("dryRun");
    case RunReport::Mode::Atomic: return QStringLiteral("atomic");
    case RunReport::Mode::Real: break;
  }
  return QStringLiteral("real");
}

// Seconds in whole milliseconds: the sums of binary fractions would
// otherwise show their last digits.
double Rounded(double value, double perUnit) { return std::round(value * perUnit) / perUnit; }

QJsonValue MoneyObject(const QString& table, const QString& cost, const QString& sumT,
                       const std::optional<MoneyTotals>& totals) {
  if (!totals) return QJsonValue(QJsonValue::Null);
  return QJsonObject{{QStringLiteral("table"), table},
                     {QStringLiteral("objects"), static_cast<qint64>(totals->objects)},
                     {cost, static_cast<double>(totals->costKopecks) / 100},
                     {sumT, static_cast<double>(totals->sumTKopecks) / 100},
                     {cost + QStringLiteral("Kopecks"), static_cast<qint64>(totals->costKopecks)},
                     {sumT + QStringLiteral("Kopecks"), static_cast<qint64>(totals->sumTKopecks)}};
}

// The card records of one reason, or null for a reason the run's option
// does not leave records out for.
QJsonValue LeftOutObject(const std::optional<LeftOutRecords>& records) {
  if (!records) return QJsonValue(QJsonValue::Null);
  return QJsonObject{{QStringLiteral("records"), static_cast<qint64>(records->records)},
                     {QStringLiteral("objects"), static_cast<qint64>(records->objects)},
                     {QStringLiteral("BalCostKopecks"), static_cast<qint64>(records->costKopecks)},
                     {QStringLiteral("SumTKopecks"), static_cast<qint64>(records->sumTKopecks)}};
}

QJsonValue LeftOutObject(const std::optional<CardFileMoney>& money) {
  if (!money) return QJsonValue(QJsonValue::Null);
  return QJsonObject{{QStringLiteral("basis"), QStringLiteral("every card record the balance transfer leaves out")},
                     {QStringLiteral("skipRetired"), money->skipRetired},
                     {QStringLiteral("noObject"), LeftOutObject(std::optional<LeftOutRecords>(money->noObject))},
                     {QStringLiteral("afterDisposalMonth"), LeftOutObject(money->afterDisposal)},
                     {QStringLiteral("disposedObjects"), LeftOutObject(money->disposedObjects)}};
}

// Qt writes a local time in ISO form without its offset. Restating the moment at its own fixed
// offset keeps the clock time and adds the offset, such as +03:00; an invalid moment becomes an
// empty string.
QString Moment(const QDateTime& moment) {
  return moment.isValid() ? moment.toOffsetFromUtc(moment.offsetFromUtc()).toString(Qt::ISODateWithMs) : QString();
}

}  // namespace

std::optional<CardFileMoney> RunReport::CardFileTotals(TqorEngine& engine, bool skipRetired) {
  QorRowSet rows;
  if (!Select(engine, CardFileSql(DialectOf(engine), skipRetired), 5, rows)) return std::nullopt;
  CardFileMoney money;
  money.skipRetired = skipRetired;
  // A reason no record has gives no row: nothing of it.
  if (skipRetired)
    money.disposedObjects.emplace();
  else
    money.afterDisposal.emplace();
  for (uint32_t row = 0; row < rows.RowCount(); ++row) {
    int64_t reason = 0;
    LeftOutRecords figures;
    if (!IntegerAt(rows, 0, row, reason) || !IntegerAt(rows, 1, row, figures.records) ||
        !IntegerAt(rows, 2, row, figures.objects) || !IntegerAt(rows, 3, row, figures.costKopecks) ||
        !IntegerAt(rows, 4, row, figures.sumTKopecks))
      return std::nullopt;
    switch (static_cast<Reason>(reason)) {
      case Reason::Taken:
        money.objects = figures.records;
        money.costKopecks = figures.costKopecks;
        money.sumTKopecks = figures.sumTKopecks;
        break;
      case Reason::NoObject: money.noObject = figures; break;
      case Reason::AfterDisposal: money.afterDisposal = figures; break;
      case Reason::DisposedObject: money.disposedObjects = figures; break;
      default: return std::nullopt;
    }
  }
  return money;
}

CardFileMoney RunReport::CardFileOf(const ReconcileCardMoney& money, bool skipRetired) {
  CardFileMoney card;
  static_cast<MoneyTotals&>(card) = money.taken;
  card.skipRetired = skipRetired;
  card.noObject = money.noObject;
  card.afterDisposal = money.afterDisposal;
  card.disposedObjects = money.disposedObjects;
  return card;
}

std::optional<MoneyTotals> RunReport::BalanceTotals(TqorEngine& engine) {
  QorRowSet rows;
  if (!Select(engine, BalanceSql(DialectOf(engine)), 3, rows) || rows.RowCount() < 1) return std::nullopt;
  MoneyTotals totals;
  if (!IntegerAt(rows, 0, 0, totals.objects) || !IntegerAt(rows, 1, 0, totals.costKopecks) ||
      !IntegerAt(rows, 2, 0, totals.sumTKopecks))
    return std::nullopt;
  return totals;
}

double RunReport::OwnSeconds() const {
  return static_cast<double>(started.msecsTo(finished) - boxMilliseconds) / 1000.0;
}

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
  if (!ran) return {};
  QStringList lines{Heading(*this)};
  std::vector<QStringList> rows{{QStringLiteral("Таблица"), QStringLiteral("Было"), QStringLiteral("Добавлено"),
                                 QStringLiteral("Изменено"), QStringLiteral("Удалено"), QStringLiteral("Отклонено"),
                                 QStringLiteral("Стало")}};
  for (const TableReport& table : tables)
    rows.push_back({table.table, Count(table.before), Count(table.added), Count(table.changed), Count(table.deleted),
                    Count(table.rejected), Count(table.after)});
  lines << Aligned(rows, 1) << QString();

  rows = {{QStringLiteral("Шаг"), QStringLiteral("Таблица"), QStringLiteral("Источник"), QStringLiteral("Результат"),
           QStringLiteral("Итог"), QStringLiteral("Время, с")}};
  for (const StepReport& step : steps)
    rows.push_back({step.caption, step.table, Count(step.source), Count(step.result),
                    step.succeeded ? QStringLiteral("ok") : QStringLiteral("ошибка"), Seconds(step.seconds)});
  lines << Aligned(rows, 2);
  lines << QStringLiteral("Всего: %1 с").arg(Seconds(OwnSeconds()));

  if (money) {
    rows = {{QStringLiteral("Последняя запись каждого объекта"), QStringLiteral("Объектов"), QStringLiteral("Записей"),
             QStringLiteral("BalCost, Cost_end"), QStringLiteral("SumT, SumT_end")},
            MoneyRow(QStringLiteral("BASFSUM"), TakenOf(cardFile)),
            MoneyRow(QStringLiteral("BF_S до переноса"), balancesBefore),
            MoneyRow(QStringLiteral("BF_S после переноса"), balancesAfter)};
    // What the balance transfer leaves out, every record of it.
    if (cardFile) {
      rows.push_back(LeftOutRow(QStringLiteral("не переносится: записи объектов, которых нет в BASFUND"),
                                cardFile->noObject));
      if (cardFile->afterDisposal)
        rows.push_back(LeftOutRow(QStringLiteral("не переносится: записи после месяца выбытия"),
                                  *cardFile->afterDisposal));
      if (cardFile->disposedObjects)
        rows.push_back(LeftOutRow(QStringLiteral("не переносится: выбывшие объекты (не переносить выбывшие)"),
                                  *cardFile->disposedObjects));
    }
    lines << QString() << Aligned(rows, 1);
  }
  return lines;
}

QByteArray RunReport::Json() const { return QJsonDocument(JsonObject()).toJson(QJsonDocument::Indented); }

QJsonObject RunReport::JsonObject() const {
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
    stepArray.append(QJsonObject{{QStringLiteral("step"), StepSchemaOf(step.step).reportKey},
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
  QJsonObject root{{QStringLiteral("ran"), ran},
                   {QStringLiteral("mode"), ModeKey(mode)},
                   {QStringLiteral("succeeded"), succeeded},
                   {QStringLiteral("kept"), kept},
                   {QStringLiteral("started"), Moment(started)},
                   {QStringLiteral("finished"), Moment(finished)},
                   {QStringLiteral("seconds"), started.isValid() ? OwnSeconds() : 0.0},
                   {QStringLiteral("tables"), tableArray},
                   {QStringLiteral("steps"), stepArray}};
  if (stopped) root.insert(QStringLiteral("stopped"), true);
  if (money)
    root.insert(QStringLiteral("money"),
                QJsonObject{{QStringLiteral("basis"),
                             QStringLiteral("the last record of each object that the balance transfer takes")},
                            {QStringLiteral("cardFile"),
                             MoneyObject(QStringLiteral("BASFSUM"), QStringLiteral("BalCost"), QStringLiteral("SumT"),
                                         TakenOf(cardFile))},
                            {QStringLiteral("balancesBefore"),
                             MoneyObject(QStringLiteral("BF_S"), QStringLiteral("Cost_end"),
                                         QStringLiteral("SumT_end"), balancesBefore)},
                            {QStringLiteral("balancesAfter"),
                             MoneyObject(QStringLiteral("BF_S"), QStringLiteral("Cost_end"),
                                         QStringLiteral("SumT_end"), balancesAfter)},
                            {QStringLiteral("leftOut"), LeftOutObject(cardFile)}});
  return root;
}
