#pragma once

#include <cstdint>

// Type numbers of the server's built-in types, as PQftype and pg_attribute
// give them.
enum QorPgType : uint32_t {
  kPgBool = 16,
  kPgBytea = 17,
  kPgName = 19,
  kPgInt8 = 20,
  kPgInt2 = 21,
  kPgInt4 = 23,
  kPgText = 25,
  kPgOid = 26,
  kPgFloat4 = 700,
  kPgFloat8 = 701,
  kPgBpchar = 1042,
  kPgVarchar = 1043,
  kPgDate = 1082,
  kPgTime = 1083,
  kPgTimestamp = 1114,
  kPgTimestampTz = 1184,
  kPgNumeric = 1700,
};
