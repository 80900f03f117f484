/*
 * Fills a SQLite database with an invented register of fixed assets, drawn from a seed. Generator
 * writes the norms first, because objects pick from them, then the classification and the objects,
 * whose state stays in memory while the monthly cards are written from it. Each object draws from
 * its own random stream, so an added or dropped draw shifts everything drawn later for that
 * object. Fill does this in one transaction on an open connection; Write builds a temporary file,
 * layouts included, and renames it into place.
 */
#include "schema/DemoDatabase.h"

#include "schema/DemoCatalog.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace DemoCatalog;

// ---------------------------------------------------------------- random

// splitmix64: small, fast and the same everywhere.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1 (n > 0)
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  long long Below64(long long n) { return static_cast<long long>(Next() % static_cast<uint64_t>(n)); }
  // True for draws 0 to p - 1, so PerMille(30) holds in 3 % of calls. A call uses up one draw
  // whatever p is.
  bool PerMille(int p) { return Below(1000) < p; }

 private:
  uint64_t state_;
};

// Derives a stream's start from the seed and a stream number. The multiplier is odd and the other
// steps can be undone, so under one seed different numbers give different starts.
uint64_t Mix(uint64_t a, uint64_t b) {
  Rng rng(a ^ (b * 0xD1B54A32D192ED03ull));
  return rng.Next();
}

// ----------------------------------------------------------------- sqlite

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  // sqlite3_errmsg describes the latest call on the connection, so Fail has to come before any
  // other call on it.
  throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is copied before it is freed, and the connection's own text serves when
    // sqlite3_exec left none.
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw std::runtime_error("SQLite: " + text + " in: " + sql.substr(0, 120));
  }
}

// A prepared INSERT. Bound texts are not copied (SQLITE_STATIC): they must
// live until Run().
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // A failed prepare leaves stmt_ null, so nothing is lost although the destructor does not run
    // after a constructor throws.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) Fail(db, std::string("prepare ") + sql);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // A null pointer binds NULL, and a negative byte count makes SQLite read up to the terminating
  // zero.
  void Text(int i, const char* text, int bytes = -1) {
    if (text == nullptr)
      sqlite3_bind_null(stmt_, i);
    else
      sqlite3_bind_text(stmt_, i, text, bytes, SQLITE_STATIC);
  }
  void Text(int i, const std::string& text) { sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC); }
  void Int(int i, long long value) { sqlite3_bind_int64(stmt_, i, value); }
  void Real(int i, double value) { sqlite3_bind_double(stmt_, i, value); }
  void Null(int i) { sqlite3_bind_null(stmt_, i); }
  void Run() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) Fail(db_, "insert");
    // A reset keeps the bindings: a parameter left unbound would repeat the previous row's value.
    // That is why callers bind NULL explicitly for an absent value.
    sqlite3_reset(stmt_);
    ++rows_;
  }
  long long Rows() const { return rows_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  long long rows_ = 0;
};

// ------------------------------------------------------------------ dates

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : days[m - 1];
}

// Writes exactly width characters and no terminator. Higher digits are dropped, so 123 at width 2
// gives "23", and the value must not be negative.
inline void Digits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// 'YYYY-MM-DD HH:MM:SS' (19 characters and a terminating zero)
struct DateText {
  char text[20];
  DateText(int y, int m, int d, int hh = 0, int mi = 0, int ss = 0) {
    Digits(text, y, 4);
    text[4] = '-';
    Digits(text + 5, m, 2);
    text[7] = '-';
    Digits(text + 8, d, 2);
    text[10] = ' ';
    Digits(text + 11, hh, 2);
    text[13] = ':';
    Digits(text + 14, mi, 2);
    text[16] = ':';
    Digits(text + 17, ss, 2);
    text[19] = 0;
  }
};

// The value in decimal, with leading zeros up to the width.
std::string Padded(long long value, int width) {
  std::string digits = std::to_string(value);
  // A number longer than the width is kept whole: Padded(12345, 4) gives "12345".
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return digits;
}

// Counts characters by skipping continuation bytes (10xxxxxx), since a Cyrillic letter takes two
// bytes and would count double.
int Utf8Length(const char* text) {
  int n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if ((*p & 0xC0) != 0x80) ++n;
  return n;
}

// Amounts stay whole kopecks until they are bound, so the running sums gather no rounding error.
double Roubles(long long kopecks) { return static_cast<double>(kopecks) / 100.0; }

// -------------------------------------------------------------- the data

struct NormInfo {
  std::string code;   // NACode
  int category = 0;
  long long rateBp = -1;  // annual rate in 1/100 %; -1: the category default
};

const char* const kDeps[] = {"010", "020", "030", "040", "050", "060", "070", "080",
                             "110", "120", "130", "210", "220", "310", "900"};
constexpr int kDepCount = static_cast<int>(sizeof(kDeps) / sizeof(kDeps[0]));
constexpr int kWarehouse = kDepCount - 1;  // "900", the store of disposed objects

const char* const kBals[] = {"01", "01.1", "01.2", "03", "001"};
constexpr int kBalCount = 5;

// The accounts of kBals come up in 60, 25, 8, 5 and 2 percent of draws, in their order there.
int PickBal(Rng& rng) {
  const int r = rng.Below(100);
  return r < 60 ? 0 : r < 85 ? 1 : r < 93 ? 2 : r < 98 ? 3 : 4;
}

// Codes that cards can carry although INFONA gets no row from this list. PickNorm draws among
// exactly 3 of them, so its bound has to follow the length of this list.
const char* const kMissingNorms[] = {"9901", "9902", "9903"};

// What WriteObjects leaves behind for an object and Month then advances. Months count from 0,
// January of kFirstYear, and records run from first to last inclusive. A prev field holds the
// value before the latest change, -1 until there is one, so that a change can go back to it.
struct ObjectState {
  Rng rng{0};
  int first = 0, last = 0;        // card months with records
  int disposal = -1;              // disposal month, -1: none
  int disposalDay = 0;
  bool enteredInPeriod = false;
  bool midAtDisposal = false;     // a record dated DDOut in the disposal month
  bool toWarehouse = false;       // moved to the store in the disposal month
  int category = 0;
  int dep = 0, prevDep = -1, fioid = 0, prevFioid = -1, bal = 0, prevBal = -1;
  int norm = 0, prevNorm = -1;    // index into the norm codes
  // carry is the depreciation of skipped months that no record has shown yet; sumT does not
  // include it.
  long long cost = 0, sumT = 0, carry = 0;  // kopecks
  std::string uc;
};

class Generator {
 public:
  Generator(sqlite3* db, const DemoOptions& options) : db_(db), options_(options), months_(options.years * 12) {}

  DemoSummary Run() {
    DemoSummary summary;
    WriteParam(summary);
    WriteNorms(summary);
    WriteClassification(summary);
    WriteObjects(summary);
    WriteCards(summary);
    // Keep the documented order of the summary.
    static const char* const order[] = {"BASFUND", "BASFSUM", "INFONA", "INFONAG", "Classgroups",
                                        "Groups", "Classsubgroups", "Codes", "Param"};
    DemoSummary ordered;
    for (const char* table : order) ordered.rows.emplace_back(QString::fromLatin1(table), summary.Rows(QString::fromLatin1(table)));
    return ordered;
  }

 private:
  void WriteParam(DemoSummary& summary) {
    Statement insert(db_, "INSERT INTO Param (Owner, Item, AValue) VALUES (?, ?, ?)");
    insert.Int(1, 0);
    insert.Text(2, "PATCH");
    insert.Text(3, "patch40");
    insert.Run();
    summary.rows.emplace_back(QStringLiteral("Param"), insert.Rows());
  }

  // INFONA and INFONAG. Norm codes "0001".., then the missing ones.
  void WriteNorms(DemoSummary& summary) {
    Rng rng(Mix(options_.seed, 0x4E4F524Dull));
    const int base = NormCount();
    // One extra norm per 400 objects: 100000 objects give 250, and from 320000 on it stays at 800.
    const int extra = std::min(800, options_.objects / 400);
    struct Row {
      int category;
      std::string name, wcipher;
      const char* wtype;
      bool hasValue;
      double value;
      bool scipherNull;
      std::string scipher;
      int years;
    };
    std::vector<Row> rows;
    for (int i = 0; i < base + extra; ++i) {
      const NormSpec& entry = Norms()[i % base];
      Row row{entry.category, entry.name, entry.wcipher, entry.wtype, entry.hasValue, entry.value,
              entry.scipher == nullptr, entry.scipher ? entry.scipher : "", entry.years};
      if (i >= base) {
        // Extra rows run through the base list again. With 100 base norms, row 250 repeats entry
        // 50 as variant 3.
        const int variant = i / base + 1;
        row.name += ", вид " + std::to_string(variant);
        row.wcipher += std::to_string(variant % 10);
        const size_t n = row.scipher.size();
        // Two digits replace two digits, so the cipher keeps its length and the value below is
        // still read as the same kind, a percentage or a useful life.
        if (n >= 7 && std::isdigit(static_cast<unsigned char>(row.scipher[n - 1])) &&
            std::isdigit(static_cast<unsigned char>(row.scipher[n - 2])))
          row.scipher.replace(n - 2, 2, Padded(rng.Below(100), 2));
      }
      rows.push_back(std::move(row));
    }

    Statement infona(db_, "INSERT INTO INFONA (NACode, WType, WValue, WCipher, SCipher, Years) VALUES (?, ?, ?, ?, ?, ?)");
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      NormInfo info;
      info.code = Padded(static_cast<long long>(i) + 1, 4);
      info.category = row.category;
      const bool longCode = !row.scipherNull && Utf8Length(row.scipher.c_str()) > 6;
      // Both kinds of value become hundredths of a percent a year. A long code's life of 60 months
      // gives 120000 / 60 = 2000, which is 20 %; a short code's 10 % gives 1000. A null or
      // negative value leaves -1, so the category's default applies, whereas 0 is a rate of its
      // own.
      if (row.hasValue && row.value == 0)
        info.rateBp = 0;  // not depreciated
      else if (row.hasValue && row.value > 0)
        info.rateBp = longCode ? static_cast<long long>(120000.0 / row.value + 0.5)
                               : static_cast<long long>(row.value * 100 + 0.5);
      norms_.push_back(info);

      infona.Text(1, norms_.back().code);
      infona.Text(2, row.wtype);
      if (row.hasValue) infona.Real(3, row.value); else infona.Null(3);
      infona.Text(4, row.wcipher);
      if (row.scipherNull) infona.Null(5); else infona.Text(5, row.scipher);
      if (row.years >= 0) infona.Int(6, row.years); else infona.Null(6);
      infona.Run();
    }
    knownNorms_ = static_cast<int>(norms_.size());
    // The missing codes follow the known ones in norms_, so an index from knownNorms_ on means a
    // missing norm. They stay out of byCategory_, which is filled only up to that index, and their
    // rate stays -1.
    for (const char* code : kMissingNorms) {
      NormInfo info;
      info.code = code;
      info.category = -1;
      norms_.push_back(info);
    }
    byCategory_.assign(CategoryCount, {});
    for (int i = 0; i < knownNorms_; ++i) byCategory_[norms_[i].category].push_back(i);

    // INFONAG: per category a level-1 entry, then levels 2 and 3 in turn;
    // a few entries point to missing norms, some names carry blanks.
    struct Entry {
      std::string name;
      int level;
      const char* code;  // nullptr: NULL
    };
    std::vector<Entry> entries;
    for (int c = 0; c < CategoryCount; ++c) {
      // The entries point into the code strings of norms_, which therefore must not grow from here
      // on.
      const std::vector<int>& list = byCategory_[c];
      for (size_t k = 0; k < list.size(); ++k)
        entries.push_back({rows[list[k]].name, k == 0 ? 1 : (k % 2 == 1 ? 2 : 3), norms_[list[k]].code.c_str()});
    }
    entries.insert(entries.begin() + std::min<size_t>(4, entries.size()), Entry{"Здания временные (норма отменена)", 2, "9911"});
    entries.insert(entries.begin() + std::min<size_t>(15, entries.size()), Entry{"Оборудование импортное", 2, "9912"});
    entries.push_back(Entry{"Прочие основные средства", 1, nullptr});
    // The positions count in the finished list, after the two insertions above, and those beyond a
    // short list are passed over. The blanks give readers of GName leading, trailing and control
    // characters to cope with.
    const std::pair<size_t, const char*> blanks[] = {{1, "L"}, {6, "R"}, {10, "B"}, {19, "T"}, {24, "X"}};
    for (const auto& [index, how] : blanks) {
      if (index >= entries.size()) continue;
      std::string& name = entries[index].name;
      switch (how[0]) {
        case 'L': name = "  " + name; break;
        case 'R': name += "   "; break;
        case 'B': name = " " + name + " "; break;
        case 'T': name += "\t"; break;
        default: name = "\t " + name + " \r\n"; break;
      }
    }
    Statement infonag(db_, "INSERT INTO INFONAG (GIndex, GName, GLevel, NACode) VALUES (?, ?, ?, ?)");
    for (size_t i = 0; i < entries.size(); ++i) {
      infonag.Int(1, static_cast<long long>(i) + 1);
      infonag.Text(2, entries[i].name);
      infonag.Int(3, entries[i].level);
      infonag.Text(4, entries[i].code);
      infonag.Run();
    }
    summary.rows.emplace_back(QStringLiteral("INFONA"), infona.Rows());
    summary.rows.emplace_back(QStringLiteral("INFONAG"), infonag.Rows());
  }

  void WriteClassification(DemoSummary& summary) {
    Statement groupsOfClass(db_, "INSERT INTO Classgroups (CGCode, GNumber, GName, GMinPeriod, GMaxPeriod) VALUES (?, ?, ?, ?, ?)");
    for (int i = 0; i < ClassGroupCount(); ++i) {
      const ClassGroupSpec& entry = ClassGroups()[i];
      // Keys come from the position in the catalog, counted from 1, so the tables below can build
      // an owner's key from its index without looking it up. Index 0 becomes "CG01", and a
      // negative index becomes a fixed key that stands for a missing owner.
      const std::string key = "CG" + Padded(i + 1, 2);
      groupsOfClass.Text(1, key);
      groupsOfClass.Text(2, entry.number);
      groupsOfClass.Text(3, entry.name);
      groupsOfClass.Int(4, entry.minPeriod);
      if (entry.maxPeriod >= 0) groupsOfClass.Int(5, entry.maxPeriod); else groupsOfClass.Null(5);
      groupsOfClass.Run();
    }
    Statement groups(db_, "INSERT INTO Groups (New_ID, CGCode, GName) VALUES (?, ?, ?)");
    for (int i = 0; i < GroupCount(); ++i) {
      const GroupSpec& entry = Groups()[i];
      const std::string key = "G" + Padded(i + 1, 4);
      const std::string owner = entry.classGroup >= 0 ? "CG" + Padded(entry.classGroup + 1, 2) : "CG99";
      groups.Text(1, key);
      groups.Text(2, owner);
      groups.Text(3, entry.name);
      groups.Run();
    }
    Statement subgroups(db_, "INSERT INTO Classsubgroups (CSCode, GroupID, SName, Comment) VALUES (?, ?, ?, ?)");
    int withCodes = 0;
    for (int i = 0; i < SubgroupCount(); ++i) {
      const SubgroupSpec& entry = Subgroups()[i];
      const std::string key = "S" + Padded(i + 1, 5);
      const std::string owner = entry.group >= 0 ? "G" + Padded(entry.group + 1, 4) : "G9999";
      subgroups.Text(1, key);
      subgroups.Text(2, owner);
      subgroups.Text(3, entry.name);
      subgroups.Text(4, entry.comment);
      subgroups.Run();
      if (entry.codes > 0) ++withCodes;
    }
    // Codes: the subgroup's own ones, and some more with more objects.
    Statement codes(db_, "INSERT INTO Codes (ID, Code_ID, Code) VALUES (?, ?, ?)");
    const int extra = std::min(2000, options_.objects / 100);
    int id = 0, withCodesSeen = 0;
    auto write = [&](const std::string& subgroup, const std::string& code) {
      const std::string key = "C" + Padded(++id, 6);
      codes.Text(1, key);
      codes.Text(2, subgroup);
      codes.Text(3, code);
      codes.Run();
    };
    for (int i = 0; i < SubgroupCount(); ++i) {
      const SubgroupSpec& entry = Subgroups()[i];
      if (entry.codes <= 0) continue;
      // The extra codes are spread evenly, the remainder going one each to the first subgroups:
      // 100 over 7 gives 14 each and one more to the first 2. withCodes cannot be 0 here, since
      // the loop above counted this very entry.
      const int count = entry.codes + extra / withCodes + (withCodesSeen < extra % withCodes ? 1 : 0);
      ++withCodesSeen;
      // From "14 2922000" the prefix is "14" and the number 2922000, so the first code written is
      // "14 2922010"; the base itself is not used.
      const std::string prefix(entry.codeBase, 2);
      const int number = std::atoi(entry.codeBase + 3);
      for (int j = 0; j < count; ++j) write("S" + Padded(i + 1, 5), prefix + " " + Padded(number + 10 * (j + 1), 7));
    }
    write("S99999", "14 2999990");  // a code of a missing subgroup
    summary.rows.emplace_back(QStringLiteral("Classgroups"), groupsOfClass.Rows());
    summary.rows.emplace_back(QStringLiteral("Groups"), groups.Rows());
    summary.rows.emplace_back(QStringLiteral("Classsubgroups"), subgroups.Rows());
    summary.rows.emplace_back(QStringLiteral("Codes"), codes.Rows());
  }

  long long RateBp(const ObjectState& object) const {
    const long long rate = norms_[object.norm].rateBp;
    return rate >= 0 ? rate : Category(object.category).defaultRateBp;
  }
  // A twelfth of the yearly amount, rounded to the nearest kopeck: 1200000 kopecks at 1000 (10 %)
  // give 10000. The divisor 120000 is 12 months times the 10000 hundredths of a percent in a
  // whole.
  static long long Monthly(long long cost, long long rateBp) { return (cost * rateBp + 60000) / 120000; }

  int PickNorm(ObjectState& object) {
    // In 3 % of draws the norm is a missing one. Otherwise the object's category must have at
    // least one norm, as Below needs a count above 0.
    if (object.rng.PerMille(30)) return knownNorms_ + object.rng.Below(3);
    const std::vector<int>& list = byCategory_[object.category];
    return list[object.rng.Below(static_cast<int>(list.size()))];
  }

  void WriteObjects(DemoSummary& summary) {
    Statement insert(db_,
                     "INSERT INTO BASFUND (UC, FName, Owner, FabNum, MadeY, NDInp, DDInp, NDOut, DDOut, OwnNum) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Every object number gets the same width, at least 6, so that ordering the texts orders the
    // numbers.
    const int width = std::max(6, static_cast<int>(std::to_string(options_.objects).size()));
    // Set before the loop, which already draws persons: 1000 objects share 55. The 30 at the base
    // also keep the count high enough for Change, which needs at least 2.
    persons_ = 30 + options_.objects / 40;
    objects_.resize(options_.objects);
    for (int i = 0; i < options_.objects; ++i) {
      ObjectState& o = objects_[i];
      // WriteCards goes through all objects in each month, so with one common stream a draw for
      // one object would alter the history of the others.
      o.rng = Rng(Mix(options_.seed, static_cast<uint64_t>(i) + 1));
      Rng& rng = o.rng;
      o.uc = Padded(i + 1, width);

      int r = rng.Below(1000);
      // Catches the draws left over should the shares add up to less than 1000.
      o.category = CategoryCount - 1;
      for (int c = 0, sum = 0; c < CategoryCount; ++c) {
        sum += Category(c).perMille;
        if (r < sum) { o.category = c; break; }
      }
      const CategorySpec& cat = Category(o.category);

      std::string name = cat.names[rng.Below(cat.nameCount)];
      const size_t hash = name.find('#');
      if (hash != std::string::npos) name.replace(hash, 1, std::to_string(1 + rng.Below(12)));

      // Entry: mostly before the period, some within it, a few unknown.
      r = rng.Below(1000);
      bool entryKnown = true;
      int ey = 0, em = 1, ed = 1;
      if (r < 5) {
        entryKnown = false;
        // A year is drawn even for an unknown entry, because the year of make and the depreciation
        // before the period are worked out from it; only the entry columns become NULL.
        ey = cat.enteredFrom + rng.Below(10);
      } else if (r < 105) {
        o.enteredInPeriod = true;
        o.first = rng.Below(months_);
        ey = DemoDatabase::kFirstYear + o.first / 12;
        em = o.first % 12 + 1;
        ed = 1 + rng.Below(28);
      } else {
        const int span = DemoDatabase::kFirstYear - cat.enteredFrom;  // later years more likely
        // The larger of two draws favours late years: over a span of 10, the last year comes up in
        // 19 % of cases and the first in 1 %. The span must be above 0, so enteredFrom has to lie
        // before kFirstYear.
        ey = cat.enteredFrom + std::max(rng.Below(span), rng.Below(span));
        em = 1 + rng.Below(12);
        ed = 1 + rng.Below(28);
      }
      const bool madeKnown = !rng.PerMille(20);
      const int madeYear = ey - rng.Below(3);

      // Disposal inside the card period, at least two months after the start.
      bool disposed = false;
      int dy = 0, dm = 0;
      o.last = months_ - 1;
      if (rng.PerMille(120) && months_ - o.first - 2 > 0) {
        disposed = true;
        // With 24 months and a start in month 20 the disposal falls in month 22 or 23. The
        // condition above keeps the count given to Below positive, so an object that starts in the
        // last two months is not disposed of.
        o.disposal = o.first + 2 + rng.Below(months_ - o.first - 2);
        dy = DemoDatabase::kFirstYear + o.disposal / 12;
        dm = o.disposal % 12 + 1;
        o.disposalDay = 1 + rng.Below(DaysInMonth(dy, dm));
        r = rng.Below(1000);
        if (r < 600) {
          o.last = o.disposal;  // the last records in the disposal month
          // A disposal on the last day needs no record of its own, since the closing record
          // already bears that date.
          o.midAtDisposal = o.disposalDay < DaysInMonth(dy, dm) && rng.Below(100) < 35;
        } else if (r < 850) {
          o.last = std::min(months_ - 1, o.disposal + 1 + rng.Below(3));  // some records after it
        } else {
          // Month is then not called for the disposal month, so neither the store nor a record on
          // the disposal day shows in the cards. At least two months lie between start and
          // disposal, so last stays after first.
          o.last = o.disposal - 1;  // none in the disposal month
        }
        o.toWarehouse = rng.Below(100) < 30;
      }

      // One less than the count leaves out the last department, the store, which only a disposal
      // may assign.
      o.dep = rng.Below(kDepCount - 1);
      o.fioid = rng.Below(persons_);
      o.bal = PickBal(rng);
      o.norm = PickNorm(o);
      const long long roubles = cat.costMin + rng.Below64(cat.costMax - cat.costMin + 1);
      o.cost = roubles * 100 + (rng.Below(2) ? rng.Below(100) : 0);
      if (!o.enteredInPeriod) {
        // Counts the months after the entry up to the December before the period: an entry in
        // October two years before kFirstYear gives 12 + 2 = 14. The sum is capped at the cost, so
        // an old object starts fully depreciated, not beyond that.
        const long long before = static_cast<long long>(DemoDatabase::kFirstYear - 1 - ey) * 12 + (12 - em);
        o.sumT = std::min(o.cost, before * Monthly(o.cost, RateBp(o)));
      }

      const std::string ownNum = std::string(cat.ownNumPrefix) + Padded(i + 1, 6);
      std::string fab;
      bool fabNull = false;
      switch (cat.fabKind) {
        case 1: fab = std::to_string(1000 + rng.Below(899000)); break;
        case 2: fab = Padded(rng.Below(1000), 3) + "-" + Padded(rng.Below(1000000), 6); break;
        case 3:
          fabNull = rng.Below(100) < 30;
          fab = "SN" + Padded(rng.Below(10000000), 7);
          break;
        default: fabNull = true; break;
      }
      const std::string madeY = std::to_string(madeYear);
      const std::string ndInp = "ОС1-" + Padded(1 + rng.Below(9999), 4);
      const std::string ndOut = "ОС4-" + Padded(1 + rng.Below(9999), 4);
      const DateText ddInp(ey, em, ed);
      // Without a disposal this is only a valid filler date that is not bound; DDOut gets NULL
      // then.
      const DateText ddOut(disposed ? dy : 2000, disposed ? dm : 1, disposed ? o.disposalDay : 1);
      r = rng.Below(1000);
      // One draw settles both the owner and its absence: 0 to 699 give 1, 700 to 899 give 2, 900
      // to 994 give 3, and from 995 on the column is NULL.
      const int owner = r < 700 ? 1 : r < 900 ? 2 : 3;

      insert.Text(1, o.uc);
      insert.Text(2, name);
      if (r < 995) insert.Int(3, owner); else insert.Null(3);
      if (fabNull) insert.Null(4); else insert.Text(4, fab);
      if (madeKnown) insert.Text(5, madeY); else insert.Null(5);
      if (entryKnown) insert.Text(6, ndInp); else insert.Null(6);
      if (entryKnown) insert.Text(7, ddInp.text, 19); else insert.Null(7);
      if (disposed) insert.Text(8, ndOut); else insert.Null(8);
      if (disposed) insert.Text(9, ddOut.text, 19); else insert.Null(9);
      insert.Text(10, ownNum);
      insert.Run();
    }
    personCodes_.reserve(persons_);
    // Steps of 7 from 10003 keep the codes distinct, and past 99999 they just gain a digit. All
    // are in place before the cards are written, which bind these strings without copying them.
    for (int k = 0; k < persons_; ++k) personCodes_.push_back(Padded(10003 + 7LL * k, 5));
    summary.rows.emplace_back(QStringLiteral("BASFUND"), insert.Rows());
  }

  // Changes a value, now and then back to the one before it.
  static void Change(Rng& rng, int& value, int& previous, int count) {
    if (previous >= 0 && previous != value && rng.Below(100) < 40) {
      std::swap(value, previous);
      return;
    }
    // Drawing from one value fewer and stepping over the current one makes the others equally
    // likely: with 5 values and 2 current, draws 0 to 3 become 0, 1, 3 and 4. count must be at
    // least 2.
    int next = rng.Below(count - 1);
    if (next >= value) ++next;  // any other value
    previous = value;
    value = next;
  }
  void ChangeNorm(ObjectState& o) {
    if (o.prevNorm >= 0 && o.prevNorm != o.norm && o.rng.Below(100) < 40) {
      std::swap(o.norm, o.prevNorm);
      return;
    }
    const int next = PickNorm(o);
    // Drawing the same norm again counts as no change; a category may have just one norm, so a
    // different one cannot be insisted on.
    if (next == o.norm) return;
    o.prevNorm = o.norm;
    o.norm = next;
  }
  void Move(ObjectState& o) {
    // 55 % of movements change the department, most of these the person too, 30 % the person alone
    // and 15 % the account. The department count leaves out the store.
    const int r = o.rng.Below(100);
    if (r < 55) {
      Change(o.rng, o.dep, o.prevDep, kDepCount - 1);
      if (o.rng.Below(100) < 70) Change(o.rng, o.fioid, o.prevFioid, persons_);
    } else if (r < 85) {
      Change(o.rng, o.fioid, o.prevFioid, persons_);
    } else {
      Change(o.rng, o.bal, o.prevBal, kBalCount);
    }
  }

  void Card(ObjectState& o, int day, int hh, int mi, long long sumM, bool nullSumM) {
    // Added before the row is bound, so SumT includes the record's own amount, even where the SumM
    // column is written as NULL.
    o.sumT += sumM;
    ++uk_;
    char ukText[24];
    const int ukBytes = std::snprintf(ukText, sizeof ukText, "%0*lld", ukWidth_, uk_);
    const DateText dch(year_, month_, day, hh, mi, 0);
    Statement& s = *cards_;
    s.Text(1, ukText, ukBytes);
    s.Text(2, o.uc);
    s.Text(3, dch.text, 19);
    s.Text(4, kDeps[o.dep]);
    s.Text(5, personCodes_[o.fioid]);
    s.Text(6, kBals[o.bal]);
    s.Text(7, norms_[o.norm].code);
    s.Real(8, Roubles(o.sumT));
    if (nullSumM) s.Null(9); else s.Real(9, Roubles(sumM));
    s.Real(10, Roubles(o.cost));
    s.Run();
  }

  // Writes an object's records for one month: first those inside the month, then the closing one
  // on its last day. The month's amount is worked out once at the start and only divided among
  // them, so a change of cost or norm made here affects depreciation from the next month on. year_
  // and month_ must already stand for m.
  void Month(ObjectState& o, int m) {
    Rng& rng = o.rng;
    const bool first = m == o.first, last = m == o.last;
    const bool after = o.disposal >= 0 && m > o.disposal;
    const int lastDay = DaysInMonth(year_, month_);
    // Stays 0 after the disposal and in the month of an entry within the period. Otherwise it is
    // capped at what is left to write off, the carry counted as used: cost 100000, sumT 97000 and
    // carry 1000 leave 2000 of a monthly 5000.
    long long amount = 0;
    if (!after && !(first && o.enteredInPeriod))
      amount = std::max(0LL, std::min(Monthly(o.cost, RateBp(o)), o.cost - o.sumT - o.carry));

    // A missing month now and then: its amount comes with the next record.
    if (!first && !last && m != o.disposal && !after && rng.PerMille(8)) {
      // The last month and the disposal month are not skipped, so a later record always takes up
      // the carry.
      o.carry += amount;
      return;
    }

    // Extra records inside the month: movements, modernisations.
    int days[3];
    int n = 0;
    if (!first && !after) {
      const int r = rng.Below(1000);
      // 6 % of months get one extra record and 0.2 % two. With the disposal day that makes three
      // at most, the size of days.
      const int extra = r < 60 ? 1 : r < 62 ? 2 : 0;
      while (n < extra) {
        const int day = 5 + rng.Below(21);
        // A day already taken is drawn again, so no two of these records share a date.
        if (std::find(days, days + n, day) == days + n) days[n++] = day;
      }
    }
    if (m == o.disposal && o.midAtDisposal && std::find(days, days + n, o.disposalDay) == days + n)
      days[n++] = o.disposalDay;
    // The disposal day was added at the end; the records must go out by date, because UK and SumT
    // grow in the order of writing.
    std::sort(days, days + n);
    for (int j = 0; j < n; ++j) {
      const int r = rng.Below(100);
      if (r < 60) {
        Move(o);
      } else if (r < 75) {
        // A modernisation raises the cost by 5 to 20 %, and the 50 rounds to the nearest kopeck.
        // The remaining quarter of these records changes nothing.
        o.cost += (o.cost * (5 + rng.Below(16)) + 50) / 100;
      }
      // A part taken here is missing from the closing record, so the month's total stays the same:
      // of 1001, 500 go here and 501 remain. The first record of the month also takes the whole
      // carry.
      long long part = rng.Below(100) < 30 ? amount / 2 : 0;
      amount -= part;
      part += o.carry;
      o.carry = 0;
      const bool timed = rng.Below(100) < 20;
      Card(o, days[j], timed ? 8 + rng.Below(10) : 0, timed ? rng.Below(60) : 0, part, false);
    }

    // The month's closing record.
    if (!first && !after) {
      // These changes come before the closing record is written, so it already shows the new
      // values.
      if (rng.PerMille(17)) Move(o);
      if (rng.PerMille(22)) Change(rng, o.fioid, o.prevFioid, persons_);
      if (rng.PerMille(10)) Change(rng, o.bal, o.prevBal, kBalCount);
      if (rng.PerMille(7)) ChangeNorm(o);
      // Relies on the order of the enum, in which buildings, structures and machines come first.
      // The rise is 10 to 35 %.
      if (month_ == 1 && o.category <= Machines && rng.Below(100) < 8)
        o.cost += (o.cost * (10 + rng.Below(26)) + 50) / 100;  // revaluation
    }
    if (m == o.disposal && o.toWarehouse) {
      // Comes after the random movements, so the store replaces whatever department they chose for
      // this month.
      if (o.dep != kWarehouse) o.prevDep = o.dep;
      o.dep = kWarehouse;
    }
    const long long sumM = amount + o.carry;
    o.carry = 0;
    Card(o, lastDay, 0, 0, sumM, !first && rng.PerMille(3));
  }

  void WriteCards(DemoSummary& summary) {
    Statement insert(db_,
                     "INSERT INTO BASFSUM (UK, UC, Dch, Dep, Fioid, Bal, NACode, SumT, SumM, BalCost) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Lent to Card for the length of the loop and cleared before the statement goes out of scope.
    cards_ = &insert;
    // Allows for two records per object and month: 5000000 objects over 120 months make
    // 1200000000, so 12 digits are used. One width for all lets the UK texts sort as numbers, and
    // the cast keeps the product from overflowing an int.
    ukWidth_ = static_cast<long long>(options_.objects) * months_ * 2 < 1000000000LL ? 9 : 12;
    // Month after month, as a card file grows: UK follows the record order.
    for (int m = 0; m < months_; ++m) {
      year_ = DemoDatabase::kFirstYear + m / 12;
      month_ = m % 12 + 1;
      for (ObjectState& o : objects_)
        if (m >= o.first && m <= o.last) Month(o, m);
    }
    cards_ = nullptr;
    summary.rows.emplace_back(QStringLiteral("BASFSUM"), insert.Rows());
  }

  sqlite3* db_;
  DemoOptions options_;
  int months_;
  std::vector<NormInfo> norms_;
  int knownNorms_ = 0;
  std::vector<std::vector<int>> byCategory_;
  std::vector<ObjectState> objects_;
  int persons_ = 0;
  std::vector<std::string> personCodes_;
  Statement* cards_ = nullptr;
  long long uk_ = 0;
  int ukWidth_ = 9;
  int year_ = 0, month_ = 0;
};

void CreateLayoutIn(sqlite3* db, SchemaLayout layout) {
  for (const QString& statement : SchemaStatements(layout)) Exec(db, statement.toStdString());
}

}  // namespace

// ------------------------------------------------------------ DemoSummary

qint64 DemoSummary::Rows(const QString& table) const {
  // A table that is not listed counts as 0 rows.
  for (const auto& [name, count] : rows)
    if (name == table) return count;
  return 0;
}

qint64 DemoSummary::Total() const {
  qint64 total = 0;
  for (const auto& row : rows) total += row.second;
  return total;
}

QString DemoSummary::Text() const {
  QStringList parts;
  for (const auto& [name, count] : rows) parts << name + QLatin1Char(' ') + QString::number(count);
  return parts.join(QStringLiteral(", "));
}

// ----------------------------------------------------------- DemoDatabase

QString DemoDatabase::CheckOptions(const DemoOptions& options) {
  // 0 objects is allowed: the parameter, norm and classification tables are still filled.
  if (options.objects < 0 || options.objects > 5000000)
    return QStringLiteral("the number of objects must be between 0 and 5000000");
  if (options.years < 1 || options.years > 100) return QStringLiteral("the number of years must be between 1 and 100");
  return {};
}

void DemoDatabase::CreateLayout(sqlite3* db, SchemaLayout layout) { CreateLayoutIn(db, layout); }

void DemoDatabase::CreateLayouts(sqlite3* db) {
  CreateLayoutIn(db, SchemaLayout::EarlierRelease);
  CreateLayoutIn(db, SchemaLayout::CurrentRelease);
}

DemoSummary DemoDatabase::Fill(sqlite3* db, const DemoOptions& options) {
  const QString problem = CheckOptions(options);
  if (!problem.isEmpty()) throw std::invalid_argument(problem.toStdString());
  // Stands outside the try block: on a connection already within a transaction BEGIN fails, and
  // that transaction must not be rolled back here.
  Exec(db, "BEGIN");
  try {
    DemoSummary summary = Generator(db, options).Run();
    Exec(db, "COMMIT");
    return summary;
  } catch (...) {
    // Called directly, not through Exec, so that a failing rollback cannot replace the exception
    // being passed on.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

DemoSummary DemoDatabase::Write(const QString& path, const DemoOptions& options) {
  const QString problem = CheckOptions(options);
  if (!problem.isEmpty()) throw std::invalid_argument(problem.toStdString());
  if (path.isEmpty()) throw std::invalid_argument("no output file given");
  const std::string shown = path.toStdString();
  if (QFileInfo::exists(path) && !options.force)
    throw std::runtime_error("'" + shown + "' already exists; it is replaced only with --force");

  // Lies beside the target, so the rename at the end stays within one directory.
  const QString temporary = path + QStringLiteral(".kormil-demo-tmp");
  // A leftover of an interrupted run would otherwise be opened and added to.
  QFile::remove(temporary);
  sqlite3* db = nullptr;
  const QByteArray name = temporary.toUtf8();
  if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails; it holds the message and
    // still has to be closed.
    const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("cannot create '" + temporary.toStdString() + "': " + message);
  }
  DemoSummary summary;
  try {
    // A new file nobody else sees yet: no journal, no syncing while writing.
    Exec(db, "PRAGMA journal_mode=OFF");
    Exec(db, "PRAGMA synchronous=OFF");
    Exec(db, "PRAGMA locking_mode=EXCLUSIVE");
    // A negative size is in KiB, so this is 128 MiB of page cache.
    Exec(db, "PRAGMA cache_size=-131072");
    Exec(db, "BEGIN");
    CreateLayouts(db);
    summary = Generator(db, options).Run();
    // The index an installation of the earlier release has for its card
    // file: the card-file transfers read it ordered by object and date.
    Exec(db, "CREATE INDEX BASFSUM_UC_Dch ON BASFSUM (UC, Dch)");
    Exec(db, "COMMIT");
    if (sqlite3_close(db) != SQLITE_OK) Fail(db, "closing '" + temporary.toStdString() + "'");
    db = nullptr;
  } catch (...) {
    // With the journal off there is nothing to roll back to, so the whole file is dropped. It is
    // closed first, since Windows does not delete an open file.
    sqlite3_close(db);
    QFile::remove(temporary);
    throw;
  }
  if (QFileInfo::exists(path)) {
    // Checked once more, because a file may have appeared at the path while the data was being
    // written.
    if (!options.force) {
      QFile::remove(temporary);
      throw std::runtime_error("'" + shown + "' already exists; it is replaced only with --force");
    }
    // QFile::rename does not overwrite, so the old file has to go first; until this point it was
    // left untouched.
    if (!QFile::remove(path)) {
      QFile::remove(temporary);
      throw std::runtime_error("cannot replace '" + shown + "'");
    }
  }
  if (!QFile::rename(temporary, path)) {
    QFile::remove(temporary);
    throw std::runtime_error("cannot write '" + shown + "'");
  }
  return summary;
}
