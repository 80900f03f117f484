#pragma once

#include "data/SqlBuilder.h"
#include "transfer/TransferHost.h"

#include <QString>
#include <QStringList>

#include <vector>

// What a table step reads and writes: the run it belongs to, the caption
// that names it (the window's lamps, the protocol's headings) and the name
// the JSON report gives it, the builder
// of its source query and the order it walks the source in, its target
// table, the builder of the target's query and its key, and every column
// of the target its record writers set (AddObject, AddNorm, AddClassLevel1..4,
// AddLocationPeriod, AddNormPeriod, AddBalance, ClosePeriod and the sums of
// the balance passes). The schema check requires these columns before the
// first write; test_schema_check runs each step to prove that its writers
// set exactly them. A step that shares its target with another writes one
// book of it (BF_Norm's book_ID: "i" the norms, "c" the classification), and
// replacing the rows held deletes that book's rows alone; a step without a
// book writes its target whole.
struct StepSchema {
  TransferRun run;
  TransferStep step;
  QString caption;
  QString reportKey;
  SqlBuilder::Function sourceSql;
  QString sourceOrder;
  QString target;
  SqlBuilder::Function targetSql;
  QString key;
  QStringList columns;
  QString bookColumn = QString();  // empty: the step writes its target whole
  QString book = QString();
};

// The six steps in the order they run.
const std::vector<StepSchema>& StepSchemas();
const StepSchema& StepSchemaOf(TransferStep step);
