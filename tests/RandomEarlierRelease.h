#pragma once

// Small earlier-release databases made at random from a seed, with what the
// card-file transfers react to: objects with and without entry and disposal
// dates, card records with gaps, several records in one month, records with
// equal dates and records after the disposal, null sums, null, empty and odd
// texts in the compared fields, norms with long, short and Cyrillic ciphers
// and every kind of norm value, norm keys without a norm. The same seed
// always gives the same plant.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
class TestDatabase;

namespace RandomEarlierRelease {

using Text = std::optional<std::string>;  // UTF-8; nullopt is NULL
using Amount = std::optional<double>;    // nullopt is NULL
// Date-times are texts 'YYYY-MM-DD HH:MM:SS', with '.zzz' when the
// milliseconds are not 0.

struct Object {  // BASFUND
  std::string uc;
  Text ownNum, ddInp, ddOut;
};

struct Card {  // BASFSUM
  std::string uk, uc, dch;
  Text dep, fioid, bal, naCode;
  Amount sumT, sumM, balCost;
};

struct Norm {  // INFONA
  std::string naCode;
  Text wType, wCipher, sCipher;
  Amount wValue;
};

// A row of a table the card-file transfers do not read, in column order.
using Value = std::variant<std::monostate, long long, double, std::string>;
struct OtherRows {
  std::string table;
  std::vector<std::vector<Value>> rows;
};

struct Plant {
  uint64_t seed = 0;
  std::vector<Object> objects;
  std::vector<Card> cards;  // in the order they are inserted, not sorted
  std::vector<Norm> norms;
  std::vector<OtherRows> others;  // Param, INFONAG and the classification
  // INFONAG lists one norm twice: the norm transfer's entries then clash
  // on their key and cannot be saved.
  bool normListedTwice = false;
};

// The text every compared field starts from before the first record.
inline constexpr char kUnseen[] = "XXXXXXXXXX";

Plant Generate(uint64_t seed);

// Inserts the plant into an open handle whose earlier-release tables exist
// and are empty, in one transaction. Throws std::runtime_error.
void Write(sqlite3* db, const Plant& plant);

// The plant in a fresh test database of any engine, both layouts created;
// for the other engines it is written into a local SQLite file first and
// copied from there. Throws std::runtime_error.
void Place(TestDatabase& db, const Plant& plant);

// The plant as readable lines, for a failure message.
std::string Describe(const Plant& plant);

}  // namespace RandomEarlierRelease
