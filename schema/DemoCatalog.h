#pragma once

// Fixed reference data of the demo database (internal to kormil_schema).
// Everything here is constant; the seed only picks among it.

namespace DemoCatalog {

enum Category { Buildings, Structures, Machines, Vehicles, Inventory, CategoryCount };

struct CategorySpec {
  const char* const* names;  // object name templates, '#' = a small number
  int nameCount;
  int perMille;              // share of the objects
  long long costMin, costMax;  // roubles
  int enteredFrom;           // earliest entry year
  int defaultRateBp;         // annual rate in 1/100 % when a norm gives none
  const char* ownNumPrefix;  // inventory number prefix
  int fabKind;               // 0 none, 1 digits, 2 vehicle number, 3 serial
};

const CategorySpec& Category(int category);

// One norm of INFONA. Null fields: wtype/scipher nullptr, hasValue false,
// years < 0.
struct NormSpec {
  int category;
  const char* name;   // INFONAG.GName
  const char* wtype;
  bool hasValue;
  double value;       // short code: annual %, long code: useful life, months
  const char* wcipher;
  const char* scipher;
  int years;
};

const NormSpec* Norms();
int NormCount();

// Classification: amortisation groups, OKOF sections within them, subclasses
// with their code ranges.
struct ClassGroupSpec {
  const char* number;  // GNumber
  const char* name;
  int minPeriod;       // months
  int maxPeriod;       // months, < 0: NULL
};
struct GroupSpec {
  int classGroup;      // index into ClassGroups(), -1: a missing class group
  const char* name;
};
struct SubgroupSpec {
  int group;           // index into Groups(), -1: a missing group
  const char* name;
  const char* comment; // nullptr: NULL
  const char* codeBase;  // "14 2922000": codes count up from it by 10
  int codes;           // codes before scaling
};

const ClassGroupSpec* ClassGroups();
int ClassGroupCount();
const GroupSpec* Groups();
int GroupCount();
const SubgroupSpec* Subgroups();
int SubgroupCount();

}  // namespace DemoCatalog
