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

template <typename T>
void AppendBig(QByteArray& out, T value) {
  const T big = qToBigEndian(value);
  out.append(reinterpret_cast<const char*>(&big), sizeof big);
}

template <typename T>
T ReadBig(const char* at) {
  return qFromBigEndian<T>(at);
}

inline void AppendDouble(QByteArray& out, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  AppendBig(out, bits);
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
