// Whole migrations of small random earlier-release databases: nothing may
// crash or escape, and the card-file tables must keep what the card file
// implies: one balance per object and month, periods that end where the
// object's next one begins, the last closing sums of the last record, and
// every norm period carrying its norm.
//
// Each plant is made from a seed, printed with every failure. By default
// a few hundred plants run on SQLite and a few dozen on PostgreSQL and ODBC;
// KORMIL_FUZZ_CASES=N runs N on SQLite (and N/15 on the others) for a long
// run, KORMIL_FUZZ_SEED=S only the plant of seed S on each engine.
#include "app/Kormilm2.h"
#include "app/widgets/TStatusBar.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/RandomEarlierRelease.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"

#include <QCheckBox>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace rer = RandomEarlierRelease;
using Cell = std::optional<std::string>;  // a value read back; nullopt is NULL

// ---------------------------------------------------------------- the cases

struct Options {
  bool skipRetired, stopOnError, log;
};

Options OptionsFor(uint64_t seed) {
  std::mt19937_64 dice(seed ^ 0x6F7074696F6E73ull);
  const auto percent = [&](int p) { return static_cast<int>(dice() % 100) < p; };
  return {percent(30), percent(50), percent(50)};
}

std::string Shown(const Options& o) {
  return std::string("options: skip retired ") + (o.skipRetired ? "on" : "off") + ", stop on error " +
         (o.stopOnError ? "on" : "off") + ", protocol " + (o.log ? "on" : "off");
}

struct Plan {
  uint64_t firstSeed;
  int cases;
  std::optional<std::chrono::seconds> budget;  // none when the count was asked for
};

// Every engine has its own seeds, so that each adds plants of its own.
Plan PlanFor(TestEngineKind kind) {
  const uint64_t base = 1 + 1000000ull * static_cast<uint64_t>(kind);
  bool given = false;
  const uint64_t seed = qEnvironmentVariable("KORMIL_FUZZ_SEED").toULongLong(&given);
  if (given) return {seed, 1, std::nullopt};
  bool counted = false;
  const int asked = qEnvironmentVariable("KORMIL_FUZZ_CASES").toInt(&counted);
  const int cases = counted && asked > 0 ? asked : 300;
  const int scaled = kind == TestEngineKind::Sqlite ? cases : std::max(1, cases / 15);
  return {base, scaled, counted ? std::nullopt : std::optional<std::chrono::seconds>(90)};
}

// ---------------------------------------------------------------- the run

struct Outcome {
  TFormkormil::CommandOutcome command;
  std::array<int, 6> lamps;
  QStringList boxes;
};

Outcome Migrate(TestDatabase& db, const Options& options) {
  const UseDatabase use(&db.Database());
  const MessageBoxRecorder boxes;
  TFormkormil form;
  form.CheckInfo->setChecked(true);
  form.CheckObjs->setChecked(true);
  form.CheckNoOut->setChecked(options.skipRetired);
  form.CheckStopErr->setChecked(options.stopOnError);
  form.CheckLog->setChecked(options.log);
  EXPECT_NO_THROW(form.ButtonDOClick());
  return {form.LastCommand(),
          {form.StatusBar13->Tag(), form.StatusBar11->Tag(), form.StatusBar12->Tag(), form.StatusBar21->Tag(),
           form.StatusBar22->Tag(), form.StatusBar24->Tag()},
          boxes.Texts()};
}

// The rows of a query, each value as UTF-8 text (floats in their shortest
// exact form, date-times as 'YYYY-MM-DD HH:MM:SS' with '.zzz' when the
// milliseconds are not 0). The plants hold no '|' and no "<null>" in their
// texts.
std::vector<std::vector<Cell>> Read(TestDatabase& db, const QString& sql) {
  std::vector<std::vector<Cell>> rows;
  for (const QString& row : db.Rows(sql)) {
    std::vector<Cell> cells;
    for (const QString& value : row.split(QLatin1Char('|')))
      cells.push_back(value == QLatin1String("<null>") ? Cell() : Cell(value.toStdString()));
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::string TextOf(const Cell& cell) { return cell.value_or(std::string()); }  // a null reads as ""

// The SQLite ODBC driver stores the date-times it is given with their
// milliseconds, also when they are 0.
Cell DateOf(const Cell& cell) {
  if (cell && cell->size() == 23 && cell->compare(19, 4, ".000") == 0) return cell->substr(0, 19);
  return cell;
}
std::optional<double> NumberOf(const Cell& cell) {
  if (!cell) return std::nullopt;
  bool ok = false;
  const double value = QByteArray::fromStdString(*cell).toDouble(&ok);
  if (!ok) throw std::runtime_error("not a number: " + *cell);
  return value;
}
std::string Month(const std::string& date) { return date.substr(0, 7); }
std::string Exact(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// ---------------------------------------------------------------- what the plant implies

// A float as SQLite turns it into text.
std::string SqliteText(double value) {
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  static const std::unique_ptr<sqlite3, Closer> memory = [] {
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("no SQLite in memory");
    return std::unique_ptr<sqlite3, Closer>(db);
  }();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(memory.get(), "SELECT CAST(?1 AS TEXT)", -1, &statement, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(memory.get()));
  sqlite3_bind_double(statement, 1, value);
  std::string text;
  if (sqlite3_step(statement) == SQLITE_ROW) text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  return text;
}

// Worked out from the generated rows alone. Periods leave out the records
// from the disposal month on, balances only those after it; with disposed
// objects skipped, none of theirs count.
class Implied {
 public:
  Implied(const rer::Plant& plant, const Options& options, TestEngineKind kind) : plant_(plant), kind_(kind) {
    for (const rer::Object& object : plant.objects) {
      objects_[object.uc] = &object;
      if (object.ddOut && !options.skipRetired) disposal_[object.uc] = *object.ddOut;
    }
    for (const rer::Card& card : plant.cards) {
      cards_[card.uk] = &card;
      const auto found = objects_.find(card.uc);
      if (found == objects_.end()) continue;
      const rer::Text& ddOut = found->second->ddOut;
      if (ddOut && options.skipRetired) continue;
      if (!ddOut || Month(card.dch) < Month(*ddOut)) periodRecords_[card.uc].push_back(&card);
      if (!ddOut || Month(card.dch) <= Month(*ddOut)) balanceRecords_[card.uc].push_back(&card);
    }
  }

  const std::map<std::string, std::vector<const rer::Card*>>& PeriodRecords() const { return periodRecords_; }
  const std::map<std::string, std::vector<const rer::Card*>>& BalanceRecords() const { return balanceRecords_; }
  // The disposal date that ends an object's last period, if any.
  Cell Disposal(const std::string& uc) const {
    const auto found = disposal_.find(uc);
    return found == disposal_.end() ? Cell() : Cell(found->second);
  }
  const rer::Card* CardOf(const std::string& uk) const {
    const auto found = cards_.find(uk);
    return found == cards_.end() ? nullptr : found->second;
  }
  // An amount as it comes through the engine. The SQLite ODBC driver hands
  // on stored floats as SQLite's text of them, which has 15 significant
  // digits.
  double Passed(double value) const {
    return kind_ == TestEngineKind::Odbc ? QByteArray(SqliteText(value).c_str()).toDouble() : value;
  }
  const rer::Norm* NormOf(const rer::Text& naCode) const {
    if (!naCode) return nullptr;  // a null key joins no norm
    for (const rer::Norm& norm : plant_.norms)
      if (norm.naCode == *naCode) return &norm;
    return nullptr;
  }

 private:
  const rer::Plant& plant_;
  TestEngineKind kind_;
  std::map<std::string, const rer::Object*> objects_;
  std::map<std::string, const rer::Card*> cards_;
  std::map<std::string, std::string> disposal_;
  std::map<std::string, std::vector<const rer::Card*>> periodRecords_, balanceRecords_;
};

// ---------------------------------------------------------------- the invariants

// BF_S holds exactly one row for each object and month of its transferred
// records, and nothing else.
void ExpectOneBalancePerMonth(TestDatabase& db, const Implied& implied) {
  std::map<std::pair<std::string, std::string>, int> rows, expected;
  for (const auto& row : Read(db, "SELECT Obj_ID, Date_S FROM BF_S")) ++rows[{TextOf(row[0]), Month(TextOf(row[1]))}];
  for (const auto& [uc, cards] : implied.BalanceRecords())
    for (const rer::Card* card : cards) expected[{uc, Month(card->dch)}] = 1;
  EXPECT_EQ(rows, expected) << "BF_S rows per object and month";
}

// The latest BF_S row of an object closes with the sums of the object's
// last transferred record (a null sum reads as 0). Records with the same
// latest date stand in the order the database gives them: any of them may
// be the last.
void ExpectLastClosingSums(TestDatabase& db, const Implied& implied) {
  std::map<std::string, std::pair<std::string, std::pair<double, double>>> last;  // object -> date, sums
  for (const auto& row : Read(db, "SELECT Obj_ID, Date_S, Cost_end, SumT_end FROM BF_S")) {
    const std::string date = TextOf(DateOf(row[1]));
    auto& entry = last[TextOf(row[0])];
    const auto amount = [&](const Cell& cell) { return implied.Passed(NumberOf(cell).value_or(-1)); };
    if (date >= entry.first) entry = {date, {amount(row[2]), amount(row[3])}};
  }
  for (const auto& [uc, cards] : implied.BalanceRecords()) {
    const auto found = last.find(uc);
    if (found == last.end()) continue;  // missing rows are reported by the count check
    std::string latest;
    for (const rer::Card* card : cards) latest = std::max(latest, card->dch);
    std::set<std::pair<double, double>> candidates;
    for (const rer::Card* card : cards)
      if (card->dch == latest)
        candidates.insert({implied.Passed(card->balCost.value_or(0)), implied.Passed(card->sumT.value_or(0))});
    std::string shown;
    for (const auto& [cost, total] : candidates) shown += " " + Exact(cost) + " / " + Exact(total);
    EXPECT_TRUE(candidates.count(found->second.second))
        << "object '" << uc << "' closes with " << Exact(found->second.second.first) << " / "
        << Exact(found->second.second.second) << ", its last records (" << latest << ") with" << shown;
  }
}

struct Period {
  std::string begin;
  Cell end, docEnd;
};

// Every period of an object begins at one of its transferred records and
// ends where its next one begins; the latest ends at the object's disposal
// or stays open. Periods with the same beginning end, but for the last of
// them, at that same moment, so ordered by beginning and then end (open
// last) they chain up whatever order the database gave the records.
//
// Both passes start from a remembered text of ten X letters, so an object
// keyed so is exempt at the ends of the walks: as the first object its
// first records may start no period (when their compared fields are ten X
// letters too), and as the last object its latest period may be taken for
// an earlier one of the same object and end where it begins.
void ExpectChainedPeriods(TestDatabase& db, const QString& table, const Implied& implied) {
  SCOPED_TRACE(table.toStdString());
  std::map<std::string, std::vector<Period>> periods;
  for (const auto& row : Read(db, "SELECT Obj_ID, Date_begin, Date_end, Doc_end FROM " + table))
    periods[TextOf(row[0])].push_back({TextOf(DateOf(row[1])), DateOf(row[2]), row[3]});
  const auto& records = implied.PeriodRecords();
  for (const auto& [uc, cards] : records)
    if (!periods.count(uc) && !(uc == rer::kUnseen && uc == records.begin()->first))
      ADD_FAILURE() << "object '" << uc << "' has records but no period";
  for (auto& [uc, list] : periods) {
    const auto found = records.find(uc);
    if (found == records.end()) {
      ADD_FAILURE() << "periods of object '" << uc << "', which has no record to transfer";
      continue;
    }
    std::set<std::string> dates;
    for (const rer::Card* card : found->second) dates.insert(card->dch);
    std::sort(list.begin(), list.end(), [](const Period& a, const Period& b) {
      return std::make_tuple(a.begin, !a.end, a.end) < std::make_tuple(b.begin, !b.end, b.end);
    });
    const bool walkStartsHere = uc == rer::kUnseen && uc == periods.rbegin()->first;
    for (size_t i = 0; i < list.size(); ++i) {
      const Period& period = list[i];
      Cell end = i + 1 < list.size() ? Cell(list[i + 1].begin) : implied.Disposal(uc);
      if (i + 1 == list.size() && walkStartsHere && period.end == Cell(period.begin)) end = period.end;
      EXPECT_TRUE(dates.count(period.begin)) << "object '" << uc << "': a period from " << period.begin;
      EXPECT_EQ(period.end, end) << "object '" << uc << "': the period from " << period.begin;
      EXPECT_EQ(period.docEnd, end ? Cell("_NO__CODE_") : Cell()) << "object '" << uc << "': " << period.begin;
    }
  }
}

// Every norm period carries the norm of the record that started it: a long
// code (more than six characters) as a percentage from the useful life in
// months, a short one as it stands, a missing norm as nothing.
void ExpectNormsOfPeriods(TestDatabase& db, const Implied& implied) {
  const auto characters = [](const std::string& text) {  // UTF-8 lead bytes
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  };
  for (const auto& row : Read(db, "SELECT ID, Norm_ID, Norm_Code, Norm, Norm_Type FROM BF_H")) {
    const rer::Card* card = implied.CardOf(TextOf(row[0]));
    if (card == nullptr) {
      ADD_FAILURE() << "BF_H row '" << TextOf(row[0]) << "' of no record";
      continue;
    }
    const rer::Norm* norm = implied.NormOf(card->naCode);
    const std::string longCode = norm ? norm->sCipher.value_or("") : "";
    std::tuple<std::string, std::string, std::optional<double>, std::string> expected;
    if (characters(longCode) > 6) {
      const bool useful = norm->wValue && *norm->wValue > 0;
      expected = {TextOf(card->naCode), longCode,
                  useful ? std::optional<double>(implied.Passed(1200 / implied.Passed(*norm->wValue))) : std::nullopt,
                  "c"};
    } else {
      expected = {TextOf(card->naCode), norm ? norm->wCipher.value_or("") : "",
                  implied.Passed(norm ? norm->wValue.value_or(0) : 0.0), norm && norm->wType == "1" ? "d" : "t"};
    }
    std::optional<double> value = NumberOf(row[3]);
    if (value) value = implied.Passed(*value);
    EXPECT_EQ(std::make_tuple(TextOf(row[1]), TextOf(row[2]), value, TextOf(row[4])), expected)
        << "BF_H row '" << TextOf(row[0]) << "'";
  }
}

// ---------------------------------------------------------------- one plant

// Only a norm listed twice makes the command fail (its entries cannot be
// saved); then, with stop on error, the card file is not touched at all.
void CheckPlant(TestDatabase& db, const rer::Plant& plant, const Options& options) {
  rer::Place(db, plant);
  const Outcome outcome = Migrate(db, options);

  ASSERT_TRUE(outcome.command.ran) << outcome.boxes.join(" / ").toStdString();
  ASSERT_FALSE(outcome.command.broken) << outcome.boxes.join(" / ").toStdString();
  if (!plant.normListedTwice) {
    EXPECT_TRUE(outcome.command.Succeeded()) << outcome.boxes.join(" / ").toStdString();
    EXPECT_TRUE(outcome.boxes.isEmpty()) << outcome.boxes.join(" / ").toStdString();
    EXPECT_EQ(outcome.lamps, (std::array<int, 6>{1, 1, 1, 1, 1, 1}));
  } else {
    EXPECT_EQ(outcome.command.error, teApply);
  }
  if (plant.normListedTwice && options.stopOnError) {
    for (const char* table : {"BF_W", "BF_H", "BF_S"})
      EXPECT_EQ(db.Rows(QString("SELECT count(*) FROM ") + table), QStringList{"0"}) << table;
    return;
  }
  const Implied implied(plant, options, db.Kind());
  ExpectOneBalancePerMonth(db, implied);
  ExpectLastClosingSums(db, implied);
  ExpectChainedPeriods(db, "BF_W", implied);
  ExpectChainedPeriods(db, "BF_H", implied);
  ExpectNormsOfPeriods(db, implied);
}

int FailedParts() {
  const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result.total_part_count(); ++i) failed += result.GetTestPartResult(i).failed();
  return failed;
}

class FuzzMigrationTest : public ::testing::TestWithParam<TestEngineKind> {};

TEST_P(FuzzMigrationTest, RandomPlantsKeepTheCardFileInvariants) {
  const TestEngineKind kind = GetParam();
  const Plan plan = PlanFor(kind);
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint64_t> failing;
  int ran = 0;
  for (uint64_t seed = plan.firstSeed; ran < plan.cases && failing.size() < 3; ++seed, ++ran) {
    if (plan.budget && std::chrono::steady_clock::now() - start > *plan.budget) break;
    const rer::Plant plant = rer::Generate(seed);
    const Options options = OptionsFor(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (alone: KORMIL_FUZZ_SEED=" + std::to_string(seed) + "), " +
                 Shown(options));
    const int before = FailedParts();
    TestDatabase db(kind);
    REQUIRE_TEST_DATABASE(db);
    try {
      CheckPlant(db, plant, options);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "exception: " << error.what();
    }
    if (FailedParts() == before) continue;
    failing.push_back(seed);
    ADD_FAILURE() << rer::Describe(plant);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("plants", ran);
  std::printf("fuzz: %d plants on %s in %.1f s\n", ran, EngineName(kind).c_str(), seconds);
  if (!failing.empty()) {
    std::string seeds;
    for (const uint64_t seed : failing) seeds += " " + std::to_string(seed);
    ADD_FAILURE() << "failing seeds:" << seeds;
  }
}

std::string EngineCaseName(const ::testing::TestParamInfo<TestEngineKind>& param) { return EngineName(param.param); }

INSTANTIATE_TEST_SUITE_P(Engines, FuzzMigrationTest, ::testing::ValuesIn(AllTestEngines()), EngineCaseName);

}  // namespace
