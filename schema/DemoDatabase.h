#pragma once

#include "schema/SchemaSql.h"

#include <QString>
#include <QtGlobal>

#include <utility>
#include <vector>

struct sqlite3;

// What to generate. The card file runs from January 2001 for `years` years,
// one record per object and month (plus some extra records, minus gaps and
// the months before an object's entry or after its disposal).
struct DemoOptions {
  quint64 seed = 1;
  int objects = 200;   // 0 .. 5,000,000
  int years = 5;       // 1 .. 100
  bool force = false;  // replace an existing file
};

// Rows written per table, in a fixed order.
struct DemoSummary {
  std::vector<std::pair<QString, qint64>> rows;

  qint64 Rows(const QString& table) const;  // 0 for a table not listed
  qint64 Total() const;
  // One line: "BASFUND 200, BASFSUM 11623, INFONA 40, ..."
  QString Text() const;
};

// The demo database: both layouts (the current-release tables empty), the
// Param row PATCH = patch40 and deterministic earlier-release data of a
// plant's fixed assets. Written with the SQLite C API; UTF-8 texts; amounts
// in roubles rounded to kopecks; date-times as 'YYYY-MM-DD HH:MM:SS' text.
//
// Data rules that tests may rely on:
// - every BASFSUM.UC is a BASFUND.UC; UK keys are unique, in record order;
// - per object, ordered by Dch, SumT = previous SumT + SumM (the first
//   record: SumT - SumM is the depreciation accumulated before it). A record
//   with a NULL SumM still grows SumT by its month's amount: the amount is
//   only not recorded (pass 2 of the balance transfer recovers it);
// - no two records of one object share a Dch;
// - an object with DDOut has it inside the card period; its records stop in
//   the disposal month, a little after it, or the month before it;
// - norms with a long SCipher (7 or more characters) carry WValue as the
//   useful life in months (1200 / WValue is the annual percentage), norms
//   with a short one as the annual percentage; each joined norm is listed
//   once in INFONAG, so the norm transfer writes unique BF_Norm keys.
class DemoDatabase {
 public:
  static constexpr int kFirstYear = 2001;

  // Writes a new SQLite file at `path` (one transaction, journal off while
  // generating; into a temporary file next to it, renamed at the end).
  // Refuses an existing path unless options.force. Throws
  // std::runtime_error with a clear message on bad options or failure.
  static DemoSummary Write(const QString& path, const DemoOptions& options);

  // Creates the tables of one layout / of both in an open handle; throws.
  static void CreateLayout(sqlite3* db, SchemaLayout layout);
  static void CreateLayouts(sqlite3* db);

  // Inserts the Param row and the earlier-release data into an open handle
  // whose earlier-release tables exist and are empty, inside one transaction
  // of its own. Throws.
  static DemoSummary Fill(sqlite3* db, const DemoOptions& options);

  // Empty when the options are acceptable, else why not.
  static QString CheckOptions(const DemoOptions& options);
};
