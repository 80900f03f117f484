#include "transfer/cardfile/CardFileRead.h"

#include "data/qor/TqorDatabase.h"
#include "data/qor/QorProgress.h"
#include "data/qor/TqorEngine.h"
#include "data/qor/TqorError.h"
#include "data/qor/TqorTable.h"
#include "transfer/StepSchema.h"

#include <algorithm>
#include <optional>

namespace {

constexpr uint8_t kLocations = 1, kNormHistory = 2, kBalances = 4;

// A column of the read: what it selects, the table column it is (none for
// a computed one, whose columns are among the others), and the transfers
// whose queries select the same.
struct ReadColumn {
  const char* expression;
  const char* table;
  const char* column;
  uint8_t steps;
};

constexpr ReadColumn kColumns[] = {
    {"W.UK", "BASFSUM", "UK", kLocations | kNormHistory | kBalances},
    {"W.UC", "BASFSUM", "UC", kLocations | kNormHistory | kBalances},
    {"W.Dch", "BASFSUM", "Dch", kLocations | kNormHistory | kBalances},
    {"W.Dep", "BASFSUM", "Dep", kLocations},
    {"W.Fioid", "BASFSUM", "Fioid", kLocations},
    {"W.Bal", "BASFSUM", "Bal", kLocations},
    {"W.NACode", "BASFSUM", "NACode", kNormHistory},
    {"W.SumT", "BASFSUM", "SumT", kBalances},
    {"W.SumM", "BASFSUM", "SumM", kBalances},
    {"W.BalCost", "BASFSUM", "BalCost", kBalances},
    {"W.SumT-W.SumM AS SumTStart", nullptr, nullptr, kBalances},
    {"W.BalCost AS CostStart", nullptr, nullptr, kBalances},
    {"B.OwnNum", "BASFUND", "OwnNum", kLocations},
    {"B.DDInp", "BASFUND", "DDInp", kLocations | kNormHistory},
    {"B.DDOut", "BASFUND", "DDOut", kLocations | kNormHistory | kBalances},
    {"I.WType", "INFONA", "WType", kNormHistory},
    {"I.WValue", "INFONA", "WValue", kNormHistory},
    {"I.WCipher", "INFONA", "WCipher", kNormHistory},
    {"I.SCipher", "INFONA", "SCipher", kNormHistory},
};

// The columns the joins compare, needed whichever transfers are served.
constexpr ReadColumn kJoinColumns[] = {
    {nullptr, "BASFUND", "UC", kLocations | kNormHistory | kBalances},
    {nullptr, "INFONA", "NACode", kNormHistory},
};

bool Names(const QStringList& names, const char* name) {
  return names.contains(QLatin1String(name), Qt::CaseInsensitive);
}

}  // namespace

CardFileRead::CardFileRead(TqorDatabase& database) : database_(database) {
  TqorEngine* engine = database.Engine();
  if (engine == nullptr || !engine->IsConnected() || database.SharedRead() != nullptr) return;
  const std::pair<TransferStep, StepMask> steps[] = {{TransferStep::Locations, kLocations},
                                                    {TransferStep::NormHistory, kNormHistory},
                                                    {TransferStep::Balances, kBalances}};
  try {
    // The norm history's join gives each card record once only where INFONA
    // keeps its codes unique; otherwise its query runs on its own.
    const bool uniqueNorms = engine->KeyIsUnique(QStringLiteral("INFONA"), {QStringLiteral("NACode")}) == true;
    for (const auto& [transfer, step] : steps) {
      QString sql;
      if (step == kNormHistory && !uniqueNorms) continue;
      if (!StepSchemaOf(transfer).sourceSql(nullptr, sql) || !AllColumnsThere(*engine, step)) continue;
      queries_.push_back({TqorTable::QueryAsRun(sql), step, QueryState::ToCome});
      steps_ |= step;
    }
  } catch (const std::exception&) {
    queries_.clear();  // the catalogue could not be read: each query runs on its own
  }
  if (queries_.size() < 2) {
    queries_.clear();  // one query alone reads no less on its own
    return;
  }
  database_.SetSharedRead(this);
}

CardFileRead::~CardFileRead() {
  if (database_.SharedRead() == this) database_.SetSharedRead(nullptr);
}

bool CardFileRead::AllColumnsThere(TqorEngine& engine, StepMask steps) const {
  std::optional<QStringList> columns;
  QString table;
  const auto there = [&](const ReadColumn& wanted) {
    if (wanted.table == nullptr || !(wanted.steps & steps)) return true;
    if (table != QLatin1String(wanted.table)) {
      table = QLatin1String(wanted.table);
      columns = engine.TableColumns(table);
    }
    return columns && Names(*columns, wanted.column);
  };
  for (const ReadColumn& wanted : kColumns)
    if (!there(wanted)) return false;
  for (const ReadColumn& wanted : kJoinColumns)
    if (!there(wanted)) return false;
  return true;
}

QString CardFileRead::ReadSql() const {
  QStringList selected;
  for (const ReadColumn& column : kColumns)
    if (column.steps & steps_) selected << QLatin1String(column.expression);
  QString sql = QStringLiteral("SELECT ") + selected.join(QStringLiteral(", "));
  sql += QStringLiteral("\n FROM (BASFSUM AS W INNER JOIN BASFUND AS B ON W.UC = B.UC)");
  if (steps_ & kNormHistory) sql += QStringLiteral(" LEFT JOIN INFONA AS I ON W.NACode = I.NACode");
  return sql + QStringLiteral("\n ORDER BY W.UC, W.Dch");
}

// A read that fails (rights on one table, say) serves nothing: each query
// then runs on its own and fails or not as it would. The user's stop, and
// memory run out, fail the step whose query is being served; nothing read
// in part is ever served.
bool CardFileRead::Read(TqorEngine& engine) {
  read_ = true;
  try {
    engine.Select(ReadSql(), rows_);
  } catch (const TqorError& error) {
    ServeNothing();
    if (error.Kind() == TqorErrorKind::Stopped) throw;
    return false;
  } catch (...) {
    ServeNothing();
    throw;
  }
  for (const ReadColumn& column : kColumns)
    if (column.steps & steps_) rowsStep_.push_back(column.steps & steps_);
  return true;
}

void CardFileRead::ServeNothing() {
  rows_.Clear();
  rowsStep_.clear();
  queries_.clear();
}

bool CardFileRead::Serve(const QString& sql, QorRowSet& rows) {
  Query* query = nullptr;
  for (Query& candidate : queries_)
    if (candidate.state == QueryState::ToCome && candidate.sql == sql) query = &candidate;
  if (query == nullptr) return false;
  TqorEngine& engine = database_.ConnectedEngine();
  const bool readBefore = read_;
  if (!read_ && !Read(engine)) return false;
  // The query's own columns, in its own order, as the engine names them.
  std::vector<int> columns;
  for (const QString& name : engine.QueryColumns(sql)) {
    const int column = rows_.IndexOf(name);
    if (column < 0 || !(rowsStep_[static_cast<size_t>(column)] & query->step)) {
      // Not a column this read has for the query: it runs on its own, and
      // its columns are not kept for it.
      query->state = QueryState::OnItsOwn;
      DropColumnsDone();
      return false;
    }
    columns.push_back(column);
  }
  rows = rows_.Share(columns);
  query->state = QueryState::Served;
  // Rows read before are told as the query's own load would tell them.
  if (readBefore) {
    QorProgress& progress = engine.Progress();
    progress.Start();
    progress.Add(rows.RowCount());
    progress.Finish();
  }
  DropColumnsDone();
  return true;
}

int CardFileRead::Served() const {
  return static_cast<int>(std::count_if(queries_.begin(), queries_.end(), [](const Query& query) { return query.state == QueryState::Served; }));
}

CardFileRead::StepMask CardFileRead::StepsToCome() const {
  StepMask steps = 0;
  for (const Query& query : queries_)
    if (query.state == QueryState::ToCome) steps |= query.step;
  return steps;
}

void CardFileRead::DropColumnsDone() {
  const StepMask toCome = StepsToCome();
  std::vector<int> kept;
  std::vector<StepMask> keptSteps;
  for (int column = 0; column < rows_.ColumnCount(); ++column) {
    const StepMask steps = rowsStep_[static_cast<size_t>(column)] & toCome;
    if (steps == 0) continue;
    kept.push_back(column);
    keptSteps.push_back(steps);
  }
  rows_ = rows_.Share(kept);
  rowsStep_ = std::move(keptSteps);
}
