#include "tests/RandomEarlierRelease.h"

#include "schema/DemoDatabase.h"
#include "schema/SchemaSql.h"
#include "tests/TestDatabases.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>

namespace RandomEarlierRelease {
namespace {

// The engine's output is fixed by the standard; the distributions of the
// library are not, so numbers are taken from it directly.
class Dice {
 public:
  explicit Dice(uint64_t seed) : engine_(seed) {}
  // n must be above zero, since it is the divisor; the result lies in 0 .. n - 1.
  int Below(int n) { return static_cast<int>(engine_() % static_cast<uint64_t>(n)); }
  bool Percent(int p) { return Below(100) < p; }
  template <class T>
  const T& Pick(const std::vector<T>& items) {
    // items must not be empty, or Below would divide by zero.
    return items[static_cast<size_t>(Below(static_cast<int>(items.size())))];
  }
  // Fisher-Yates, with the numbers above.
  template <class T>
  void Shuffle(std::vector<T>& items) {
    for (size_t i = items.size(); i > 1; --i)
      std::swap(items[i - 1], items[static_cast<size_t>(Below(static_cast<int>(i)))]);
  }
  // Any value of 53 random bits, of either sign, up to about 6e17.
  double Bits() {
    // The shift leaves 53 bits, as many as a double's mantissa holds, so the conversion is exact.
    // The exponent runs from -33 to 6, which keeps the magnitude below 2^59.
    const double magnitude = std::ldexp(static_cast<double>(engine_() >> 11), Below(40) - 33);
    return Percent(20) ? -magnitude : magnitude;
  }

 private:
  std::mt19937_64 engine_;
};

// Texts that trip exact comparisons: blanks, letter case, digits with and
// without a leading zero, the start value of the change detection itself,
// quotes, control characters, a letter outside the BMP, a long text.
const std::vector<std::string> kOddTexts = {
    "", " ", kUnseen, "xxxxxxxxxx", "Цех №1", "цех №1", "010", "10", "010 ", " 010",
    "a'b\"c", "tab\there", "line\r\nbreak", "\xF0\x9F\x98\x80", std::string(300, 'w')};

const std::vector<std::string> kDeps = {"010", "020", "030", "900"};
const std::vector<std::string> kPersons = {"10003", "10010", "10017"};
const std::vector<std::string> kAccounts = {"01", "01.1", "03"};

// Months are counted from January 2000.
int DaysIn(int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must not be negative, because % would then give a negative index. Month 25 is February
  // 2002 with 28 days; month 1 is February 2000, a leap year through the 400 rule, with 29.
  const int year = 2000 + month / 12, m = month % 12;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return m == 1 && leap ? 29 : days[m];
}

// Month 13 with day 5 gives "2001-02-05 00:00:00".
std::string DateText(int month, int day, int hour = 0, int minute = 0, int second = 0) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + month / 12, month % 12 + 1, day, hour,
                minute, second);
  return text;
}

// A day of the month, mostly its last, now and then at a time of day,
// rarely with milliseconds (written as the data layer writes them).
std::string DayIn(Dice& dice, int month) {
  const int day = dice.Percent(65) ? DaysIn(month) : 1 + dice.Below(DaysIn(month));
  if (!dice.Percent(20)) return DateText(month, day);
  std::string date = DateText(month, day, dice.Below(24), dice.Below(60), dice.Below(60));
  if (dice.Percent(10)) {
    char milliseconds[16];  // room for any int, which the compiler cannot rule out
    std::snprintf(milliseconds, sizeof milliseconds, ".%03d", 1 + dice.Below(999));
    date += milliseconds;
  }
  return date;
}

// A compared field: mostly a usual value, sometimes null or odd.
Text FieldText(Dice& dice, const std::vector<std::string>& usual) {
  // One draw decides the case: 0 to 5 gives null, 6 to 15 an odd text, the other 84 in 100 a usual
  // one.
  const int r = dice.Below(100);
  if (r < 6) return std::nullopt;
  if (r < 16) return dice.Pick(kOddTexts);
  return dice.Pick(usual);
}

// A field that changes now and then, sometimes back to its value before.
class Changing {
 public:
  // value_ is drawn from usual_, not from the moved-from parameter, which relies on usual_ being
  // declared before value_. The dice are kept by reference and must outlive the object.
  Changing(Dice& dice, std::vector<std::string> usual, int changePercent)
      : dice_(dice), usual_(std::move(usual)), percent_(changePercent), value_(FieldText(dice, usual_)) {}
  const Text& Next() {
    if (!dice_.Percent(percent_)) return value_;
    // The swap remembers the value being left, so a field can go back and forth: 010, 020, 010,
    // 020. Without a value before, the other branch draws a new one, which may happen to equal the
    // old.
    if (before_ && dice_.Percent(40)) {
      std::swap(*before_, value_);
    } else {
      before_ = value_;
      value_ = FieldText(dice_, usual_);
    }
    return value_;
  }

 private:
  Dice& dice_;
  std::vector<std::string> usual_;
  int percent_;
  Text value_;
  // The outer optional tells "no change yet" from "the value before was null", which the inner one
  // holds.
  std::optional<Text> before_;
};

double Money(Dice& dice) {
  // Five equally likely kinds: kopecks up to 99999.99, multiples of 0.1 from -100 to 99.9 that
  // binary mostly cannot hold exactly, random bits, zero, and whole numbers up to 99999.
  switch (dice.Below(5)) {
    case 0: return dice.Below(10000000) / 100.0;
    case 1: return (dice.Below(2000) - 1000) * 0.1;
    case 2: return dice.Bits();
    case 3: return 0.0;
    default: return dice.Below(100000);
  }
}

Amount MaybeNull(Dice& dice, double value, int nullPercent) {
  if (dice.Percent(nullPercent)) return std::nullopt;
  return value;
}

// Distinct texts: a usual one, or now and then an odd one not taken yet.
class Keys {
 public:
  Keys(Dice& dice, std::string prefix, std::vector<std::string> odd)
      : dice_(dice), prefix_(std::move(prefix)), odd_(std::move(odd)) {}
  // An odd text already taken falls through to the numbered keys. "U001" can come from either
  // source, and the shared set keeps it from being given twice. The loop ends only while one of
  // the prefix's 1000 numbers is free; the callers here take at most five or six keys.
  std::string Next(int oddPercent) {
    if (dice_.Percent(oddPercent)) {
      const std::string& candidate = dice_.Pick(odd_);
      if (taken_.insert(candidate).second) return candidate;
    }
    for (;;) {
      char text[32];
      std::snprintf(text, sizeof text, "%s%03d", prefix_.c_str(), dice_.Below(1000));
      if (taken_.insert(text).second) return text;
    }
  }

 private:
  Dice& dice_;
  std::string prefix_;
  std::vector<std::string> odd_;
  std::set<std::string> taken_;
};

std::vector<Norm> MakeNorms(Dice& dice) {
  Keys codes(dice, "N", {"Н1", "n001", kUnseen, "010", ""});
  const std::vector<Text> types = {"1", "2", "1", "0", std::nullopt, " 1", "1.0", "d"};
  const std::vector<Amount> values = {std::nullopt, 0.0, -5.0, 120.0, 12.5, 60.0, 0.3, 1e-3, 7.0};
  const std::vector<Text> ciphers = {"Ш-1", "1.1", std::nullopt, "", kUnseen};
  const std::string smile = "\xF0\x9F\x98\x80";
  std::string sixSmiles, sevenSmiles;
  // One smile is a single character but two UTF-16 units and four UTF-8 bytes. Six of them are
  // short by characters yet 12 units or 24 bytes long, so counting anything but characters puts
  // them on the wrong side of the limit.
  for (int i = 0; i < 6; ++i) sixSmiles += smile;
  sevenSmiles = sixSmiles + smile;
  // Long codes have more than six characters: counted as characters, the
  // Cyrillic ones are short at six and long at seven.
  const std::vector<Text> longCiphers = {std::nullopt, "",        "123456",  "1234567",
                                         "ОКОФ12",     "ОКОФ-12", sixSmiles, sevenSmiles,
                                         "12345678901234567890"};
  // One to five norms; MakeNormList relies on there being at least one.
  std::vector<Norm> norms(static_cast<size_t>(1 + dice.Below(5)));
  for (Norm& norm : norms) {
    norm.naCode = codes.Next(15);
    norm.wType = dice.Pick(types);
    norm.wValue = dice.Percent(80) ? dice.Pick(values) : Amount(Money(dice));
    norm.wCipher = dice.Pick(ciphers);
    norm.sCipher = dice.Pick(longCiphers);
  }
  return norms;
}

// The disposal: near one of the records (in its month, the month before or
// after it), before all of them, or anywhere when there are none.
Text Disposal(Dice& dice, const std::vector<int>& months) {
  if (!dice.Percent(40)) return std::nullopt;
  // Without records the disposal falls between January 2001 (12) and June 2003 (41).
  int month = 12 + dice.Below(30);
  if (!months.empty()) {
    month = months[static_cast<size_t>(dice.Below(static_cast<int>(months.size())))] + dice.Below(3) - 1;
    // months grows in order, so its front is the object's first month; the disposal lands one to
    // three months before it.
    if (dice.Percent(8)) month = months.front() - 1 - dice.Below(3);
  }
  // MakeCards starts at month 10 or later, so the lowest value here is 10 - 1 - 2 = 7. The clamp
  // keeps the date helpers off negative months if that start is lowered.
  month = std::max(month, 0);
  return DayIn(dice, month);
}

// One object's card records, in date order: mostly month after month, with
// gaps, further records inside a month and records with the very same date.
void MakeCards(Dice& dice, const std::vector<Norm>& norms, const std::string& uc, std::vector<Card>& cards,
               std::vector<int>& months) {
  // "9901" is a code MakeNorms cannot produce, so some records name a norm that is not in INFONA.
  std::vector<std::string> normCodes = {"9901"};
  for (const Norm& norm : norms) normCodes.push_back(norm.naCode);
  Changing dep(dice, kDeps, 18), fioid(dice, kPersons, 15), bal(dice, kAccounts, 10), naCode(dice, normCodes, 12);
  const int count = dice.Percent(10) ? 0 : 1 + dice.Below(12);
  // The first record falls between November 2000 (10) and October 2002 (33).
  int month = 10 + dice.Below(24);
  std::string dch;
  double cost = Money(dice), total = Money(dice);
  for (int i = 0; i < count; ++i) {
    // Of 100 later records about 62 go to the next month, 10 jump two to four months ahead, 20
    // stay in the month with a newly drawn day, and 8 keep the date. The first record has no date
    // to keep, so it takes the first branch whatever was drawn.
    const int step = dice.Below(100);
    if (i == 0 || step < 62) {
      month += i == 0 ? 0 : 1;
      dch = DayIn(dice, month);
    } else if (step < 72) {
      month += 2 + dice.Below(3);  // a gap
      dch = DayIn(dice, month);
    } else if (step < 92) {
      dch = DayIn(dice, month);  // another record in the same month
    }  // else the same date as the record before
    if (dice.Percent(10)) cost = Money(dice);
    const double amount = Money(dice);
    // The total grows by the real amount before either figure may be hidden as null. From 1000,
    // amounts of 100, 50 and 20 give 1100, 1150 and 1170 even when the 50 itself is not recorded.
    total += amount;
    Card card;
    card.uc = uc;
    card.dch = dch;
    card.dep = dep.Next();
    card.fioid = fioid.Next();
    card.bal = bal.Next();
    card.naCode = naCode.Next();
    card.sumT = MaybeNull(dice, total, 5);
    card.sumM = MaybeNull(dice, amount, 6);
    card.balCost = MaybeNull(dice, cost, 5);
    cards.push_back(std::move(card));
    // One entry per record, not per month, so Disposal picks a month with several records more
    // often.
    months.push_back(month);
  }
}

// Record keys in another order than the records, in several spellings.
void NameCards(Dice& dice, std::vector<Card>& cards) {
  // Each number from 1 to the record count is used once, so the keys stay unique whichever
  // spelling is drawn: 7 becomes "K000007", "k000007" or plain "7".
  std::vector<int> numbers(cards.size());
  std::iota(numbers.begin(), numbers.end(), 1);
  dice.Shuffle(numbers);
  // These are snprintf formats, and each must take exactly one int. The usual spelling is listed
  // three times to get half of the draws; the last but one starts with a Cyrillic letter.
  static const std::vector<std::string> spellings = {"K%06d", "K%06d", "K%06d", "k%06d", "К%06d", "%d"};
  for (size_t i = 0; i < cards.size(); ++i) {
    char text[32];
    std::snprintf(text, sizeof text, dice.Pick(spellings).c_str(), numbers[i]);
    cards[i].uk = text;
  }
  // This second shuffle sets the order of insertion, so neither the keys nor the rows' order in
  // the table reveals the order of dates.
  dice.Shuffle(cards);
}

OtherRows MakeParam(Dice& dice) {
  OtherRows param{"Param", {}};
  // One draw settles it: below 70 the row says patch40, from 70 to 84 it carries the other text,
  // and from 85 there is no row.
  const int r = dice.Below(100);
  if (r < 85) param.rows.push_back({0LL, std::string("PATCH"), std::string(r < 70 ? "patch40" : "")});
  return param;
}

// Every norm listed at most once, some not at all, one entry for a norm
// that does not exist; now and then one norm twice.
OtherRows MakeNormList(Dice& dice, const std::vector<Norm>& norms, bool& listedTwice) {
  OtherRows list{"INFONAG", {}};
  long long index = dice.Below(5);
  const auto entry = [&](const std::string& code) {
    // The index rises by one to three each time, so it is unique and has gaps.
    index += 1 + dice.Below(3);
    std::vector<Value> row{index, std::string(dice.Percent(30) ? "  Станки " : "Станки"), Value(), code};
    if (!dice.Percent(10)) row[2] = static_cast<long long>(1 + dice.Below(3));
    list.rows.push_back(std::move(row));
  };
  for (const Norm& norm : norms)
    if (dice.Percent(60)) entry(norm.naCode);
  if (dice.Percent(15)) entry("9902");
  listedTwice = dice.Percent(8);
  // Two entries are needed because the loop above may have skipped this norm; if it did not, the
  // norm is listed three times. The flag goes back to the caller, which keeps it in the plant.
  if (listedTwice) {
    entry(norms.front().naCode);
    entry(norms.front().naCode);
  }
  return list;
}

// A small, consistent classification tree: class groups with their own
// numbers, groups, subgroups and codes under them.
std::vector<OtherRows> MakeClassification(Dice& dice) {
  OtherRows classGroups{"Classgroups", {}}, groups{"Groups", {}}, subgroups{"Classsubgroups", {}}, codes{"Codes", {}};
  int key = 0;
  // One counter serves all four tables, so keys differ even without their prefix: CG1, G2, S3, C4.
  const auto next = [&](const char* prefix) { return prefix + std::to_string(++key); };
  const int classCount = dice.Below(3);
  for (int c = 0; c < classCount; ++c) {
    const std::string classKey = next("CG");
    classGroups.rows.push_back({classKey, "0" + std::to_string(c + 1), std::string("Здания"),
                                static_cast<long long>(dice.Below(10)), static_cast<long long>(10 + dice.Below(10))});
    // The start value is drawn once per parent, giving one or two children, so no group or
    // subgroup stays empty. Each child row carries the key just made for its parent.
    for (int g = 1 + dice.Below(2); g > 0; --g) {
      const std::string groupKey = next("G");
      groups.rows.push_back({groupKey, classKey, std::string(dice.Percent(50) ? "Цеха" : "Склады")});
      for (int s = 1 + dice.Below(2); s > 0; --s) {
        const std::string subKey = next("S");
        subgroups.rows.push_back({subKey, groupKey, "Подгруппа " + std::to_string(dice.Below(3)),
                                  dice.Percent(50) ? Value() : Value(std::string("7"))});
        for (int k = 1 + dice.Below(2); k > 0; --k)
          codes.rows.push_back({next("C"), subKey, std::to_string(100 + dice.Below(900))});
      }
    }
  }
  return {classGroups, groups, subgroups, codes};
}

// ----------------------------------------------------------------- writing

class Statement {
 public:
  // The destructor does not run when a constructor throws, but nothing leaks: a failed prepare
  // leaves the statement null.
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) Fail("prepare " + sql);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Resetting a statement keeps its bindings, so each row must fill every parameter; a shorter one
  // would repeat values of the row before. SQLite counts parameters from 1.
  void Run(const std::vector<Value>& row) {
    for (size_t i = 0; i < row.size(); ++i) Bind(static_cast<int>(i) + 1, row[i]);
    if (sqlite3_step(statement_) != SQLITE_DONE) Fail("insert");
    sqlite3_reset(statement_);
  }

 private:
  void Bind(int i, const Value& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the bound value need not outlive the call.
    if (const auto* text = std::get_if<std::string>(&value))
      sqlite3_bind_text(statement_, i, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    else if (const auto* integer = std::get_if<long long>(&value))
      sqlite3_bind_int64(statement_, i, *integer);
    else if (const auto* real = std::get_if<double>(&value))
      sqlite3_bind_double(statement_, i, *real);
    else
      sqlite3_bind_null(statement_, i);
  }
  // sqlite3_errmsg describes the latest call on the connection, so this must run before any other
  // call on it.
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("random plant: " + what + ": " + sqlite3_errmsg(db_));
  }

  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

Value Of(const Text& text) { return text ? Value(*text) : Value(); }
Value Of(const Amount& amount) { return amount ? Value(*amount) : Value(); }

// The INSERT in Write names no columns, so the values here must follow the column order of the
// CREATE TABLE statements, with one for each column.
std::vector<OtherRows> AllRows(const Plant& plant) {
  OtherRows objects{"BASFUND", {}}, cards{"BASFSUM", {}}, norms{"INFONA", {}};
  for (const Object& o : plant.objects)
    objects.rows.push_back({o.uc, std::string("Станок"), 1LL, Value(), Value(), Value(), Of(o.ddInp), Value(),
                            Of(o.ddOut), Of(o.ownNum)});
  for (const Card& c : plant.cards)
    cards.rows.push_back(
        {c.uk, c.uc, c.dch, Of(c.dep), Of(c.fioid), Of(c.bal), Of(c.naCode), Of(c.sumT), Of(c.sumM), Of(c.balCost)});
  for (const Norm& n : plant.norms)
    norms.rows.push_back({n.naCode, Of(n.wType), Of(n.wValue), Of(n.wCipher), Of(n.sCipher), Value()});
  std::vector<OtherRows> all{objects, cards, norms};
  all.insert(all.end(), plant.others.begin(), plant.others.end());
  return all;
}

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("random plant: ") + sql + ": " + sqlite3_errmsg(db));
}

// For reading, not for SQL: line breaks and tabs are escaped to keep a row on one line, but quotes
// are not doubled.
std::string Shown(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    std::string shown;
    for (const char c : *text) {
      if (c == '\r') shown += "\\r";
      else if (c == '\n') shown += "\\n";
      else if (c == '\t') shown += "\\t";
      else shown += c;
    }
    return '\'' + shown + '\'';
  }
  if (const auto* integer = std::get_if<long long>(&value)) return std::to_string(*integer);
  if (const auto* real = std::get_if<double>(&value)) {
    char text[40];
    // Seventeen significant digits tell any two doubles apart: 0.1 shows as 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", *real);
    return text;
  }
  return "NULL";
}

}  // namespace

Plant Generate(uint64_t seed) {
  Dice dice(seed);
  Plant plant;
  plant.seed = seed;
  // Norms come first because the cards and the norm list refer to their codes.
  plant.norms = MakeNorms(dice);
  Keys objectKeys(dice, "U", {"", kUnseen, "Ж-7", "u001", "U001", "U001 ", "a'b", "\xC3\x9C"});
  const int objectCount = dice.Percent(5) ? 0 : 1 + dice.Below(6);
  for (int i = 0; i < objectCount; ++i) {
    Object object;
    object.uc = objectKeys.Next(15);
    object.ownNum = dice.Percent(80) ? Text("И-" + std::to_string(i + 1)) : FieldText(dice, {"И-1"});
    // The entry date lies in 2000, on a day up to 28 that every month has. Cards can start in
    // November 2000, so an entry may fall after the first record.
    if (dice.Percent(80)) object.ddInp = DateText(dice.Below(12), 1 + dice.Below(28));
    std::vector<int> months;
    MakeCards(dice, plant.norms, object.uc, plant.cards, months);
    // Must follow MakeCards, which fills the months the disposal is placed around.
    object.ddOut = Disposal(dice, months);
    plant.objects.push_back(std::move(object));
  }
  // Records of an object the register does not know: the join drops them.
  if (dice.Percent(15)) {
    std::vector<int> months;
    MakeCards(dice, plant.norms, "ORPHAN", plant.cards, months);
  }
  // Runs once over the cards of all objects, orphans included; naming them object by object would
  // start the numbers at 1 again and could repeat a key.
  NameCards(dice, plant.cards);
  plant.others.push_back(MakeParam(dice));
  plant.others.push_back(MakeNormList(dice, plant.norms, plant.normListedTwice));
  for (OtherRows& rows : MakeClassification(dice)) plant.others.push_back(std::move(rows));
  return plant;
}

void Write(sqlite3* db, const Plant& plant) {
  // Outside the try, so when BEGIN fails, for instance inside a transaction of the caller, that
  // transaction is not rolled back.
  Exec(db, "BEGIN");
  try {
    for (const OtherRows& rows : AllRows(plant)) {
      // The number of parameters comes from the first row, so a table without rows has to be
      // skipped, and all rows of one table must be equally wide.
      if (rows.rows.empty()) continue;
      std::string marks;
      for (size_t i = 0; i < rows.rows.front().size(); ++i) marks += i ? ",?" : "?";
      Statement insert(db, "INSERT INTO " + rows.table + " VALUES (" + marks + ")");
      for (const auto& row : rows.rows) insert.Run(row);
    }
    Exec(db, "COMMIT");
  } catch (...) {
    // Calls SQLite directly and ignores the result, so a failing rollback cannot replace the
    // exception being passed on.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

namespace {

void WriteFile(const QString& sqlitePath, const Plant& plant) {
  sqlite3* handle = nullptr;
  // Opened without SQLITE_OPEN_CREATE, so the file must already exist.
  if (sqlite3_open_v2(sqlitePath.toUtf8().constData(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed too;
    // closing null does nothing.
    sqlite3_close(handle);
    throw std::runtime_error("cannot open the SQLite test database");
  }
  try {
    // A new file that nothing else reads yet: no syncing while it is made.
    Exec(handle, "PRAGMA synchronous=OFF");
    DemoDatabase::CreateLayouts(handle);
    Write(handle, plant);
  } catch (...) {
    sqlite3_close(handle);
    throw;
  }
  sqlite3_close(handle);
}

}  // namespace

// SQLite gets the plant directly. Another engine gets it through a temporary SQLite database whose
// earlier-release tables are copied over, so Write needs to know only one engine. The
// current-release tables are created but not copied.
void Place(TestDatabase& db, const Plant& plant) {
  if (db.Kind() == TestEngineKind::Sqlite) return WriteFile(db.DatabaseName(), plant);
  TestDatabase local(TestEngineKind::Sqlite);
  if (!local.Unavailable().isEmpty()) throw std::runtime_error(local.Unavailable().toStdString());
  WriteFile(local.DatabaseName(), plant);
  db.CreateLayouts();
  db.CopyTablesFrom(local.DatabaseName(), SchemaTables(SchemaLayout::EarlierRelease));
}

// Starts with the seed, from which Generate can build the plant again, and then lists the rows in
// the order of insertion.
std::string Describe(const Plant& plant) {
  std::string text = "plant of seed " + std::to_string(plant.seed) + ":\n";
  for (const OtherRows& rows : AllRows(plant)) {
    for (const auto& row : rows.rows) {
      text += "  " + rows.table + " (";
      for (size_t i = 0; i < row.size(); ++i) text += (i ? ", " : "") + Shown(row[i]);
      text += ")\n";
    }
  }
  return text;
}

}  // namespace RandomEarlierRelease
