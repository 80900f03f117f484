#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtEndian>

#include <cstdint>
#include <cstring>

// The binary form of COPY ... (FORMAT binary): a fixed head, then per row
// the count of its fields and each field as its length (-1 for null) and
// its bytes, then -1 as the end. Numbers are big-endian; date-times count
// microseconds, and dates days, from midnight of 1 January 2000.
namespace QorPgBinary {

// The signature, no flags and no extension.
inline constexpr char kHeader[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";
inline constexpr qsizetype kHeaderSize = 19;
inline constexpr int16_t kTrailer = -1;
// Milliseconds and days from 30 December 1899 to 1 January 2000.
inline constexpr int64_t kDaysTo2000 = 36526;
inline constexpr int64_t kMsTo2000 = kDaysTo2000 * 86400000;

inline constexpr int64_t kMsPerDay = 86400000;

// Division that rounds towards minus infinity: the day of an instant
// before 1 January 2000.
inline int64_t FloorDiv(int64_t value, int64_t by) { return value / by - (value % by < 0); }

// Writes a number big-endian at at, which has room, and moves on past it.
template <typename T>
void Put(char*& at, T value) {
  const T big = qToBigEndian(value);
  std::memcpy(at, &big, sizeof big);
  at += sizeof big;
}

inline void PutDouble(char*& at, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  Put(at, bits);
}

template <typename T>
void AppendBig(QByteArray& out, T value) {
  char bytes[sizeof value];
  char* at = bytes;
  Put(at, value);
  out.append(bytes, sizeof bytes);
}

template <typename T>
T ReadBig(const char* at) {
  return qFromBigEndian<T>(at);
}

inline double ReadDouble(const char* at) {
  const uint64_t bits = ReadBig<uint64_t>(at);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline float ReadFloat(const char* at) {
  const uint32_t bits = ReadBig<uint32_t>(at);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace QorPgBinary
