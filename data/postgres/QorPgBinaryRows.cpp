/*
 * Encodes rows of a row set as COPY binary rows, once it is known that all their columns allow it.
 * For picks an encoding for each column from its cell storage and the server's type, and checks
 * the cells against the range of that encoding. AppendRow then writes one row at a time and checks
 * nothing again, so the row set must outlive the encoder and its cells must not change in between.
 * Only rows are written here, neither the head nor the trailer of the stream.
 */
#include "data/postgres/QorPgBinaryRows.h"

#include "data/store/QorDateTime.h"
#include "data/postgres/QorPgBinary.h"
#include "data/postgres/QorPgTypes.h"

#include <cstring>
#include <limits>

// One column without an encoding, or one cell out of range, gives up the whole batch. AllFit looks
// at every row of the column, so a value that does not fit refuses the batch even when its row is
// not to be sent.
std::optional<QorPgBinaryRows> QorPgBinaryRows::For(const QorRowSet& rows, const std::vector<int>& columns,
                                                    const std::vector<uint32_t>& types) {
  QorPgBinaryRows encoder;
  for (const int index : columns) {
    const QorColumn& column = rows.Column(index);
    const std::optional<Encoding> encoding = EncodingOf(column, types[static_cast<size_t>(index)]);
    if (!encoding || !AllFit(column, *encoding)) return std::nullopt;
    encoder.fields_.push_back({&column, *encoding});
  }
  return encoder;
}

std::optional<QorPgBinaryRows::Encoding> QorPgBinaryRows::EncodingOf(const QorColumn& column, uint32_t type) {
  switch (column.CellStorage()) {
    case QorColumn::Storage::Integer:
      switch (type) {
        case kPgInt8: return Encoding::Bigint;
        case kPgInt4: return Encoding::Integer;
        case kPgInt2: return Encoding::Smallint;
        // Integers beyond 2^53 are rounded to the nearest double, as their text would be:
        // 9007199254740993 becomes 9007199254740992.
        case kPgFloat8: return Encoding::IntegerAsDouble;
        default: return std::nullopt;
      }
    case QorColumn::Storage::Real:
      // Plain floats travel only into double precision; a column of another type, such as numeric,
      // takes the text form.
      if (column.Type() != TqorFieldType::DateTime) return type == kPgFloat8 ? std::optional(Encoding::Double) : std::nullopt;
      switch (type) {
        case kPgTimestamp:
        case kPgTimestampTz: return Encoding::Timestamp;
        case kPgDate: return Encoding::Date;
        default: return std::nullopt;
      }
    case QorColumn::Storage::Text:
      switch (type) {
        case kPgText:
        case kPgVarchar:
        case kPgBpchar: return Encoding::Text;
        default: return std::nullopt;
      }
  }
  // Each case above returns, so this is for a storage that none of them names.
  return std::nullopt;
}

// Nulls fit any encoding, as they are written without a value, and so does an empty column. For a
// smallint column the limits are -32768 and 32767, so a single 40000 makes the answer false.
bool QorPgBinaryRows::AllFit(const QorColumn& column, Encoding encoding) {
  qint64 low = 0, high = 0;
  switch (encoding) {
    case Encoding::Integer:
      low = std::numeric_limits<int32_t>::min();
      high = std::numeric_limits<int32_t>::max();
      break;
    case Encoding::Smallint:
      low = std::numeric_limits<int16_t>::min();
      high = std::numeric_limits<int16_t>::max();
      break;
    case Encoding::Timestamp:
    case Encoding::Date:
      for (uint32_t row = 0; row < column.Size(); ++row)
        if (!column.IsNull(row) && !QorDateTime::ToMilliseconds(column.RealAt(row))) return false;
      return true;
    // The other encodings hold whatever their storage can hold, so no scan is needed.
    default: return true;
  }
  for (uint32_t row = 0; row < column.Size(); ++row)
    if (!column.IsNull(row) && (column.IntegerAt(row) < low || column.IntegerAt(row) > high)) return false;
  return true;
}

// The row is written straight into out's storage, grown once for it.
void QorPgBinaryRows::AppendRow(QByteArray& out, uint32_t row) const {
  using namespace QorPgBinary;
  // An upper bound of the row's size: 2 bytes for the field count, then for each field 4 for the
  // length and at most 8 for a number, or the text's own size. A bigint and the text "abc" need 2
  // + 12 + 7 = 21.
  qsizetype bound = 2;
  for (const Field& field : fields_)
    bound += field.encoding == Encoding::Text && !field.column->IsNull(row) ? 4 + field.column->TextAt(row).size() : 12;
  const qsizetype start = out.size();
  out.resize(start + bound);
  char* const begin = out.data() + start;
  char* at = begin;
  Put(at, static_cast<int16_t>(fields_.size()));
  for (const Field& field : fields_) {
    const QorColumn& column = *field.column;
    if (column.IsNull(row)) {
      Put(at, int32_t{-1});
      continue;
    }
    switch (field.encoding) {
      case Encoding::Bigint:
        Put(at, int32_t{8});
        Put(at, static_cast<int64_t>(column.IntegerAt(row)));
        break;
      case Encoding::Integer:
        Put(at, int32_t{4});
        Put(at, static_cast<int32_t>(column.IntegerAt(row)));
        break;
      case Encoding::Smallint:
        Put(at, int32_t{2});
        Put(at, static_cast<int16_t>(column.IntegerAt(row)));
        break;
      case Encoding::IntegerAsDouble:
        Put(at, int32_t{8});
        PutDouble(at, static_cast<double>(column.IntegerAt(row)));
        break;
      case Encoding::Double:
        Put(at, int32_t{8});
        PutDouble(at, column.RealAt(row));
        break;
      case Encoding::Timestamp:
        Put(at, int32_t{8});
        // Milliseconds since 30 December 1899 become microseconds since 1 January 2000. One second
        // past midnight of that day gives 1000 ms after the subtraction and is written as 1000000.
        Put(at, static_cast<int64_t>((*QorDateTime::ToMilliseconds(column.RealAt(row)) - kMsTo2000) * 1000));
        break;
      case Encoding::Date: {
        const int64_t ms = *QorDateTime::ToMilliseconds(column.RealAt(row));
        // Rounding down matters before 30 December 1899. At 18:00 on the 29th ms is -21600000,
        // which plain division would turn into day 0, the 30th; FloorDiv gives -1.
        const int64_t days = FloorDiv(ms, kMsPerDay);
        Put(at, int32_t{4});
        Put(at, static_cast<int32_t>(days - kDaysTo2000));
        break;
      }
      case Encoding::Text: {
        const QByteArrayView text = column.TextAt(row);
        Put(at, static_cast<int32_t>(text.size()));
        std::memcpy(at, text.data(), static_cast<size_t>(text.size()));
        at += text.size();
        break;
      }
    }
  }
  // Cuts off what the bound left over. A row of one integer reserves 14 bytes and uses 2 + 4 + 4 =
  // 10.
  out.resize(start + (at - begin));
}
