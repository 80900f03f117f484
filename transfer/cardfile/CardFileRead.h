#pragma once

#include "data/qor/QorSharedRead.h"
#include "data/store/QorRowSet.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class TqorDatabase;
class TqorEngine;

// The card records the three card-file transfers read, read once for all of
// them: BASFSUM joined with BASFUND, and with INFONA for the norm history
// where no two norms share a code (the join then gives each record once, as
// the other two queries do). Each transfer's own source query is served from
// that read with the columns the query names, in its order, their cells
// shared; the rest of a transfer's work (its sort, its passes) is as it was.
// The read is made when the first of those queries is opened; a column goes
// when no query still to come names it.
// While it lives it is the database's shared read. Where the tables or
// columns the read names are not all there, or the read fails, it serves
// nothing, and each query runs on its own and fails as it would.
class CardFileRead : public QorSharedRead {
 public:
  explicit CardFileRead(TqorDatabase& database);
  ~CardFileRead() override;
  CardFileRead(const CardFileRead&) = delete;
  CardFileRead& operator=(const CardFileRead&) = delete;

  bool Serve(const QString& sql, QorRowSet& rows) override;
  // How many of the transfers' queries it serves; 0 when it serves none.
  int QueriesServed() const { return static_cast<int>(queries_.size()); }
  // How many of them it has served so far.
  int Served() const;

 private:
  using StepMask = uint8_t;
  // A query still to come, served from the read, or left to run on its own.
  enum class QueryState { ToCome, Served, OnItsOwn };
  struct Query {
    QString sql;  // as a table runs it
    StepMask step;
    QueryState state = QueryState::ToCome;
  };

  bool AllColumnsThere(TqorEngine& engine, StepMask steps) const;
  QString ReadSql() const;
  bool Read(TqorEngine& engine);
  void ServeNothing();
  // Drops the columns no query still to come names.
  void DropColumnsDone();
  StepMask StepsToCome() const;

  TqorDatabase& database_;
  std::vector<Query> queries_;
  StepMask steps_ = 0;  // those served: their columns are in the read
  bool read_ = false;
  QorRowSet rows_;
  std::vector<StepMask> rowsStep_;  // by column of rows_, the steps that name it
};
