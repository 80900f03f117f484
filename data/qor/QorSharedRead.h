#pragma once

#include <QString>

class QorRowSet;

// Rows that some queries get from one read made for several of them,
// instead of each query running on its own: a table opened with one of
// those queries takes its rows from here.
class QorSharedRead {
 public:
  virtual ~QorSharedRead() = default;
  // Fills the empty row set with the rows the query gives and returns true;
  // false for a query this read does not serve (the engine runs it then).
  // Throws TqorError as the engine would when the read fails.
  virtual bool Serve(const QString& sql, QorRowSet& rows) = 0;
};
