// Loads the card query of a demo database into a table component, saves the
// same number of rows into BF_S through the dataset layer, and compares that
// with the engine's own INSERT INTO BF_S SELECT of the same rows.
//
//   bench_dataset [--objects N] [--years N] [--db FILE]
//
// FILE is measured on a copy in a temporary folder; without it the bench
// writes a demo database of the given size there.
//
// Prints rows per second, bytes per loaded row (peak resident memory) and
// the ratio of load plus save to the engine's own copy.
#include "bench/ProcessFigures.h"
#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorTable.h"
#include "schema/DemoDatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Times three stages on one SQLite file: reading a joined card query into one table component,
// appending its rows to a second, and saving that second table into BF_S. The navigation, search
// and delete timings then run on the first table and shrink it, so row count and byte figures are
// taken before them. The engine's own copy comes last, over a separate connection opened after the
// component layer has disconnected. It empties BF_S before and after each run, so no copy meets
// rows left by an earlier stage. The printed ratios divide stage times by these copy times.
const char* const kCardQuery =
    "SELECT S.UK, S.UC, S.Dch, S.SumT, S.SumM, S.BalCost, S.SumT-S.SumM AS SumTStart, "
    "S.BalCost AS CostStart, B.DDOut"
    "\r\n FROM BASFSUM AS S INNER JOIN BASFUND AS B ON S.UC = B.UC"
    "\r\n ORDER BY S.UC, S.Dch";

// Uses the same column mapping as Fill, so both ways store the same values: SumT 100 with SumM 30
// gives SumT_begin 70. The text stops after the join so that an ORDER BY can be appended.
const char* const kEngineCopy =
    "INSERT INTO BF_S (ID, Obj_ID, Date_S, Cost_begin, SumT_begin, SumM, Cost_end, SumT_end, rec_Lock) "
    "SELECT S.UK, S.UC, S.Dch, S.BalCost, S.SumT-S.SumM, S.SumM, S.BalCost, S.SumT, '1' "
    "FROM BASFSUM AS S INNER JOIN BASFUND AS B ON S.UC = B.UC";

// Ends the process on the first failing statement, so no figure is printed from a half-finished
// copy.
void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, error);
    std::exit(1);
  }
}

// An empty order leaves the row sequence to SQLite; other text is appended as it stands and so
// needs its own leading space. Both deletes lie outside the timed span.
double EngineCopySeconds(const QString& path, const QString& order) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
  Exec(db, "DELETE FROM BF_S");
  QElapsedTimer timer;
  timer.start();
  Exec(db, "BEGIN IMMEDIATE");
  Exec(db, (QString::fromLatin1(kEngineCopy) + order).toUtf8().constData());
  // The commit is timed because the save measured in main includes its commit too.
  Exec(db, "COMMIT");
  const double seconds = Seconds(timer);
  Exec(db, "DELETE FROM BF_S");
  sqlite3_close(db);
  return seconds;
}

// Looks up each field by name for every row, so that lookup is part of the append time. CostStart
// is the query's second name for BalCost, so Cost_begin and Cost_end receive the same value.
// Saving is left to main, which calls ApplyUpdates afterwards.
void Fill(TqorTable& source, TqorTable& target) {
  for (source.First(); !source.Eof(); source.Next()) {
    target.Append();
    target.FieldByName("ID").SetAsString(source.FieldByName("UK").AsString());
    target.FieldByName("Obj_ID").SetAsString(source.FieldByName("UC").AsString());
    target.FieldByName("Date_S").SetAsDateTime(source.FieldByName("Dch").AsDateTime());
    target.FieldByName("Cost_begin").SetAsFloat(source.FieldByName("CostStart").AsFloat());
    target.FieldByName("SumT_begin").SetAsFloat(source.FieldByName("SumTStart").AsFloat());
    target.FieldByName("SumM").SetAsFloat(source.FieldByName("SumM").AsFloat());
    target.FieldByName("Cost_end").SetAsFloat(source.FieldByName("BalCost").AsFloat());
    target.FieldByName("SumT_end").SetAsFloat(source.FieldByName("SumT").AsFloat());
    target.FieldByName("rec_Lock").SetAsString(QStringLiteral("1"));
    target.Post();
  }
}

// Navigation, search and deletion on the loaded rows: none of them may cost
// more per call as the table grows.
void MeasureScale(TqorTable& source) {
  // Taken before the deletes, since the first walk and the delete loop are both averaged over the
  // full count.
  const int rows = source.RecordCount();
  QElapsedTimer timer;
  timer.start();
  double sum = 0;
  for (source.First(); !source.Eof(); source.Next()) sum += source.FieldByName("SumT").AsFloat();
  std::printf("walk + read:        %7.3f s  %7.1f ns/row (checksum %.0f)\n", Seconds(timer),
              Seconds(timer) * 1e9 / rows, sum);

  timer.restart();
  source.SetIndexFieldNames(QStringLiteral("UK"));
  std::printf("order by UK set:    %7.3f s (applied on first use, below)\n", Seconds(timer));
  QStringList keys;
  // The timer restarts after this loop, so the cost of the first walk under the new index is in no
  // printed figure.
  for (source.Last(); !source.Bof(); source.Prior()) keys << source.FieldByName("UK").AsString();
  timer.restart();
  int found = 0;
  // Looks up every third key: 10 keys give indexes 0, 3, 6 and 9, four calls, which matches the
  // divisor 10 / 3 + 1 below.
  for (int i = 0; i < keys.size(); i += 3) found += source.FindTab(QStringLiteral("UK"), keys[i], true);
  std::printf("FindTab:            %7.3f s  %7.1f ns/call (%d found, index built on the first)\n",
              Seconds(timer), Seconds(timer) * 1e9 / (keys.size() / 3 + 1), found);

  timer.restart();
  int index = 0;
  // Seven rows lose indexes 0, 3 and 6 and leave four. Next is called only when nothing was
  // deleted: the loop relies on Delete leaving the cursor on the following row, and advancing as
  // well would skip one.
  for (source.First(); !source.Eof(); ++index) {
    if (index % 3 == 0)
      source.Delete();
    else
      source.Next();
  }
  std::printf("delete a third:     %7.3f s  %7.1f ns/row, %d rows left\n", Seconds(timer),
              Seconds(timer) * 1e9 / rows, source.RecordCount());

  timer.restart();
  long long recnos = 0;
  for (source.Last(); !source.Bof(); source.Prior()) recnos += source.RecNo();
  std::printf("walk back + RecNo:  %7.3f s  %7.1f ns/row\n", Seconds(timer),
              Seconds(timer) * 1e9 / source.RecordCount());
  timer.restart();
  // The key list still names deleted rows, so some searches miss, and only hits add a RecNo to the
  // checksum.
  for (int i = 1; i < keys.size(); i += 7) {
    if (source.FindTab(QStringLiteral("UK"), keys[i], true)) recnos += source.RecNo();
  }
  std::printf("FindTab + RecNo after deletes: %7.3f s (checksum %lld)\n", Seconds(timer), recnos);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  DemoOptions options;
  options.objects = 17000;
  options.years = 5;
  QString given;
  const QStringList args = app.arguments();
  // Arguments are read as name and value pairs. A last name without a value ends the loop, and an
  // unknown name is skipped together with its value.
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--objects") options.objects = args[i + 1].toInt();
    else if (args[i] == "--years") options.years = args[i + 1].toInt();
    else if (args[i] == "--db") given = args[i + 1];
  }
  // The bench writes into BF_S: a database of one's own is measured on a copy.
  QTemporaryDir dir;
  const QString path = dir.filePath("bench.db");
  if (!given.isEmpty() && !QFile::copy(given, path)) {
    std::fprintf(stderr, "cannot copy %s\n", qPrintable(given));
    return 1;
  }
  if (given.isEmpty()) {
    QElapsedTimer timer;
    timer.start();
    const DemoSummary summary = DemoDatabase::Write(path, options);
    std::printf("demo database: %s (%.1f s)\n", qPrintable(summary.Text()), Seconds(timer));
  }

  // Declared after dir, so it is destroyed before the temporary folder and its file are removed.
  TqorDatabase database;
  database.SetEngine(MakeEngine(path));
  if (!database.Connect()) return 1;
  // The tables below are given no database of their own, so this is set before either one opens.
  qorDB = &database;

  TqorTable source, target;
  const long long before = StatusBytes("VmRSS:");
  // Without the reset, the peak reached while writing the demo database would count as memory used
  // by the load.
  ResetPeak();
  QElapsedTimer timer;
  timer.start();
  source.SetSQL(QString::fromLatin1(kCardQuery));
  source.SetIndexFieldNames(QStringLiteral("UC;Dch"));
  source.Open();
  const double load = Seconds(timer);
  const long long loadPeak = StatusBytes("VmHWM:") - before;
  const int rows = source.RecordCount();
  const double storeBytes = static_cast<double>(source.BytesUsed()) / rows;

  // Opening BF_S falls into the append figure, not into the save.
  timer.restart();
  target.SetSQL(QStringLiteral("SELECT * FROM BF_S"));
  target.SetUpdateTableName(QStringLiteral("BF_S"));
  target.SetKeyFieldName(QStringLiteral("ID"));
  target.Open();
  Fill(source, target);
  const double fill = Seconds(timer);
  timer.restart();
  target.ApplyUpdates();
  target.CommitUpdates();
  const double save = Seconds(timer);
  // The peak has not been reset since before the load, so this covers both tables together.
  const long long peak = StatusBytes("VmHWM:") - before;
  target.Close();
  MeasureScale(source);
  source.Close();
  database.Disconnect();

  const double copy = EngineCopySeconds(path, QString());
  // Repeats the copy in the order in which the card query delivers its rows, so that insertion
  // order does not favour either side.
  const double orderedCopy = EngineCopySeconds(path, QStringLiteral(" ORDER BY S.UC, S.Dch"));
  std::printf("rows: %d\n", rows);
  std::printf("load:   %7.3f s  %10.0f rows/s  %6.1f bytes/row (peak RSS)  %6.1f bytes/row (store)\n",
              load, rows / load, static_cast<double>(loadPeak) / rows,
              storeBytes);
  std::printf("append: %7.3f s  %10.0f rows/s\n", fill, rows / fill);
  std::printf("save:   %7.3f s  %10.0f rows/s\n", save, rows / save);
  std::printf("engine's own INSERT ... SELECT: %7.3f s  %10.0f rows/s\n", copy, rows / copy);
  std::printf("engine's own INSERT ... SELECT in the card query's order: %7.3f s\n", orderedCopy);
  // With load 2 s, append 1 s, save 3 s and copy 4 s this prints 1.25 and 1.50.
  std::printf("load + save / engine copy: %.2f   (load + append + save: %.2f)\n",
              (load + save) / copy, (load + fill + save) / copy);
  std::printf("load + save / engine copy in the card query's order: %.2f   (load + append + save: %.2f)\n",
              (load + save) / orderedCopy, (load + fill + save) / orderedCopy);
  std::printf("peak RSS of both tables: %.1f bytes/row\n", static_cast<double>(peak) / rows);
  return 0;
}
