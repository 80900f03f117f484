#pragma once

#include "data/postgres/QorPgLoadColumn.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <vector>

// The rows of a COPY ... TO STDOUT stream, decoded into their columns from
// its text form (a line per row, fields parted by tabs, \N for null,
// backslash escapes) or from its binary form (see QorPgBinary).
class QorPgCopyRows {
 public:
  enum class Form : uint8_t { Text, Binary };

  QorPgCopyRows(std::vector<QorPgLoadColumn> columns, Form form) : columns_(std::move(columns)), form_(form) {}

  // Decodes one piece of the stream as the server sent it and returns the
  // rows it completed: a text piece is one line; a binary piece may start
  // with the stream's head, and a row cut short waits for the next piece.
  // Throws TqorError for a row of the wrong shape.
  size_t Decode(QByteArrayView piece);
  // Throws TqorError when the stream stopped short of its end.
  void CheckEnded() const;

 private:
  void DecodeTextRow(QByteArrayView line);
  size_t DecodeBinary(QByteArrayView data);
  // Where the stream's head ends in data, or 0 while it is incomplete.
  qsizetype BinaryHeadEnd(QByteArrayView data) const;
  [[noreturn]] void FailFieldCount(qsizetype fields) const;

  std::vector<QorPgLoadColumn> columns_;
  Form form_;
  QByteArray buffer_;   // a text field with its escapes undone
  QByteArray pending_;  // the start of a binary row that has not all arrived
  std::vector<QByteArrayView> fields_;
  bool headRead_ = false;
  bool ended_ = false;
};
