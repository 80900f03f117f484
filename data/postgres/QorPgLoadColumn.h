#pragma once

#include "data/store/QorColumn.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

// One result column being loaded into its cells from the values the server
// sends, in their text form or in their binary form. Both forms of a value
// give the same cell: numbers and date-times as such, truth values as
// "true" and "false", binary data as its bytes, any other type as its text.
// A value the program cannot represent (a date-time outside the years 1 to
// 9999 or an infinite one, a number out of range) is kept as the text the
// server gives for it, so that reading it fails for its record with the
// value named; from the binary form, a zoned date-time's text is its UTC one.
class QorPgLoadColumn {
 public:
  // type: the column's type number.
  QorPgLoadColumn(QorColumn& cells, uint32_t type);

  // The field type of a result column of the type.
  static TqorFieldType FieldTypeOf(uint32_t type);
  // Whether the type's binary form is read here.
  static bool ReadsBinary(uint32_t type);

  void AppendNull() { cells_->AppendNull(); }
  // A value that is not null, in its text form, escapes undone.
  void AppendText(QByteArrayView text);
  // A value that is not null, in its binary form.
  void AppendBinary(QByteArrayView bytes);

 private:
  enum class Decoding : uint8_t { Text, Bool, Bytea, Integer, Float, Date, Time, Timestamp, TimestampTz };
  static Decoding DecodingOf(uint32_t type);

  void AppendDateTime(QByteArrayView text);
  void AppendBinaryNumber(QByteArrayView bytes);
  void AppendBinaryDateTime(QByteArrayView bytes);

  QorColumn* cells_;
  uint32_t type_;
  Decoding decoding_;
  // The last date-time read, as its text or as its binary count, and its
  // value: an object's dates repeat on each of its card records.
  QByteArray lastDateText_;
  int64_t lastInstant_ = 0;
  bool lastInstantKnown_ = false;
  double lastDate_ = 0.0;
};
