#pragma once

#include "data/store/QorRowSet.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

// The rows of an insert in COPY's binary form, for a batch whose every
// column can travel so and be taken in exactly as its text would be:
// integers into bigint, or into integer and smallint when all of them fit;
// floats into double precision; date-times of the years 1 to 9999 into
// timestamp, timestamptz (as UTC) and date; texts into text, varchar and
// char. The server then parses nothing, which halves its work on a large
// insert. Any other column, or a value that does not fit, leaves the whole
// batch to the text form, whose failures the server reports.
class QorPgBinaryRows {
 public:
  // types: the type number of each of the table's columns, by the row set's
  // column; columns: those of the batch, in its order.
  static std::optional<QorPgBinaryRows> For(const QorRowSet& rows, const std::vector<int>& columns,
                                            const std::vector<uint32_t>& types);

  void AppendRow(QByteArray& out, uint32_t row) const;

 private:
  enum class Encoding : uint8_t { Bigint, Integer, Smallint, IntegerAsDouble, Double, Timestamp, Date, Text };
  struct Field {
    const QorColumn* column;
    Encoding encoding;
  };

  static std::optional<Encoding> EncodingOf(const QorColumn& column, uint32_t type);
  // Whether every cell of the column can be written in the encoding.
  static bool AllFit(const QorColumn& column, Encoding encoding);

  std::vector<Field> fields_;
};
