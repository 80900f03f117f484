/*
 * Holds one column of a row set as a typed vector plus a bitmap of nulls. type_ is the declared
 * field type, while storage_ says which of ints_, reals_ or texts_ holds the values. The two can
 * part: a value that does not fit moves the whole column to text storage and leaves type_ alone.
 * Texts are 64-bit references, either inline or into an arena of chunks. Appends and setters
 * convert to the current storage, and comparison, sort prefixes and snapshots read through it.
 */
#include "data/qor/QorColumn.h"

#include "data/qor/QorDateTime.h"
#include "data/qor/TqorError.h"

#include <QLocale>

#include <algorithm>
#include <cstring>

namespace {

// An arena reference keeps the length in 24 bits, so this is the longest text it can express.
constexpr uint64_t kMaxTextBytes = (1u << 24) - 1;
constexpr uint32_t kFirstArenaChunk = 1u << 16;

// Date-times share double storage with floats, so code that turns a real into text has to look at
// type_ to choose the form.
QorColumn::Storage StorageFor(TqorFieldType type) {
  switch (type) {
    case TqorFieldType::Integer: return QorColumn::Storage::Integer;
    case TqorFieldType::Float:
    case TqorFieldType::DateTime: return QorColumn::Storage::Real;
    case TqorFieldType::Text: break;
  }
  return QorColumn::Storage::Text;
}

}  // namespace

QByteArray FloatText(double value) {
  return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

QorColumn::QorColumn(QString name, TqorFieldType type)
    : name_(std::move(name)), type_(type), storage_(StorageFor(type)) {}

// Arena chunks count at their full allocated size, including tails not yet used.
size_t QorColumn::BytesUsed() const {
  return nulls_.bytes() + ints_.bytes() + reals_.bytes() + texts_.bytes() + arenaBytes_;
}

// One bit per row in 64-bit words: row 70 is bit 6 of word 1. A set bit means null, whatever the
// value slot holds.
void QorColumn::MarkNull(uint32_t row, bool null) {
  const uint64_t bit = uint64_t{1} << (row & 63);
  if (null)
    nulls_[row >> 6] |= bit;
  else
    nulls_[row >> 6] &= ~bit;
}

// Returns the reference to keep in texts_. The bytes are copied, so the caller's buffer may go
// away afterwards. Throws TqorError for a text over the limit before anything is changed.
uint64_t QorColumn::Store(QByteArrayView utf8) {
  const auto len = static_cast<uint32_t>(utf8.size());
  if (static_cast<uint64_t>(utf8.size()) > kMaxTextBytes)
    throw TqorError(QStringLiteral("Текст поля %1 длиннее %2 байт").arg(name_).arg(kMaxTextBytes));
  // Up to seven bytes fit in the low 56 bits, with the length above them: "abc" takes bytes 0 to 2
  // and a 3 at bit 56. Short texts thus cost no arena space.
  if (len <= 7) {
    uint64_t ref = 0;
    if (len) std::memcpy(&ref, utf8.data(), len);
    return ref | kInline | (uint64_t{len} << 56);
  }
  if (arena_.empty() || arenaSize_.back() - arenaUsed_ < len) {
    // Chunks grow from 64 KiB to 16 MiB; a text never spans two of them.
    const uint32_t next = arena_.empty() ? kFirstArenaChunk
                                         : std::min<uint32_t>(arenaSize_.back() * 2, kMaxTextBytes + 1);
    // A text larger than the next step gets a chunk of exactly its size: 100000 bytes as the first
    // long text allocate 100000, not 65536, and the following chunk then doubles to 200000.
    const uint32_t size = std::max(next, len);
    arena_.push_back(std::unique_ptr<char[]>(new char[size]));
    arenaSize_.push_back(size);
    arenaUsed_ = 0;
    arenaBytes_ += size;
  }
  const uint64_t chunk = arena_.size() - 1;
  if (len) std::memcpy(arena_.back().get() + arenaUsed_, utf8.data(), len);
  // Chunk index from bit 48, offset in bits 24 to 47, length in the low 24. Chunks of at most 16
  // MiB keep the offset within its 24 bits.
  const uint64_t ref = (chunk << 48) | (uint64_t{arenaUsed_} << 24) | len;
  arenaUsed_ += len;
  return ref;
}


QByteArray QorColumn::TextFormAt(uint32_t row) const {
  if (IsNull(row)) return QByteArray();
  switch (storage_) {
    case Storage::Integer: return QByteArray::number(ints_[row]);
    case Storage::Real:
      return type_ == TqorFieldType::DateTime ? QorDateTime::ToIsoUtf8(reals_[row])
                                              : FloatText(reals_[row]);
    case Storage::Text: break;
  }
  return TextAt(row).toByteArray();
}

// Rewrites every row as text. TextFormAt reads through storage_, so the new vector is built
// completely before storage_ changes and the old values are cleared. Null rows get an empty text,
// and their null bits stay as they are.
void QorColumn::ToTextStorage() {
  if (storage_ == Storage::Text) return;
  QorChunkedVector<uint64_t> texts;
  for (uint32_t r = 0; r < size_; ++r) texts.push_back(Store(TextFormAt(r)));
  texts_ = std::move(texts);
  storage_ = Storage::Text;
  ints_.clear();
  reals_.clear();
}

// A column already moved to text storage changes only its declared type; its texts stay. Integers
// beyond 2^53 may lose their last digits in the conversion to double.
void QorColumn::WidenToFloat() {
  if (type_ != TqorFieldType::Integer) return;
  type_ = TqorFieldType::Float;
  if (storage_ != Storage::Integer) return;
  QorChunkedVector<double> reals;
  for (uint32_t r = 0; r < size_; ++r) reals.push_back(static_cast<double>(ints_[r]));
  reals_ = std::move(reals);
  ints_.clear();
  storage_ = Storage::Real;
}

// Only for a column whose rows are all null: the values are dropped for placeholders while the
// null bits stay untouched, so a row not marked null would afterwards read as zero or empty text.
void QorColumn::RetypeNullColumn(TqorFieldType type) {
  const uint32_t rows = size_;
  type_ = type;
  storage_ = StorageFor(type);
  ints_.clear();
  reals_.clear();
  texts_.clear();
  switch (storage_) {
    case Storage::Integer: ints_.resize(rows, 0); break;
    case Storage::Real: reals_.resize(rows, 0.0); break;
    case Storage::Text: texts_.resize(rows, kEmptyText); break;
  }
}

// A null still takes a placeholder in the value vector, so that the row number indexes it
// directly.
void QorColumn::AppendNull() {
  GrowNulls();
  MarkNull(size_, true);
  switch (storage_) {
    case Storage::Integer: ints_.push_back(0); break;
    case Storage::Real: reals_.push_back(0.0); break;
    case Storage::Text: texts_.push_back(kEmptyText); break;
  }
  ++size_;
}

// Meant for columns not stored as integers: a real column takes the number as a double, while the
// other path would turn an integer column into text.
void QorColumn::AppendConverted(qint64 value) {
  if (storage_ == Storage::Real) return AppendReal(static_cast<double>(value));
  return AppendText(QByteArray::number(value));
}

// Adding 2.5 to an integer column holding 1 and 2 leaves the texts "1", "2" and "2.5", with type_
// still Integer.
void QorColumn::AppendConverted(double value) {
  // A fraction in an integer column keeps its exact value as text.
  ToTextStorage();
  AppendText(type_ == TqorFieldType::DateTime ? QorDateTime::ToIsoUtf8(value) : FloatText(value));
}

void QorColumn::AppendText(QByteArrayView utf8) {
  if (storage_ != Storage::Text) ToTextStorage();
  GrowNulls();
  texts_.push_back(Store(utf8));
  ++size_;
}

void QorColumn::AppendCopyOf(const QorColumn& other, uint32_t row) {
  if (other.IsNull(row)) return AppendNull();
  switch (other.storage_) {
    case Storage::Integer: return AppendInteger(other.ints_[row]);
    case Storage::Real: return AppendReal(other.reals_[row]);
    case Storage::Text: return AppendText(other.TextAt(row));
  }
}

// The old value stays in its slot, hidden by the null bit.
void QorColumn::SetNull(uint32_t row) { MarkNull(row, true); }

void QorColumn::SetInteger(uint32_t row, qint64 value) {
  if (storage_ == Storage::Real) return SetReal(row, static_cast<double>(value));
  if (storage_ == Storage::Text) return SetText(row, QByteArray::number(value));
  ints_[row] = value;
  MarkNull(row, false);
}

// Any double written to an integer column, even 3.0, first turns the whole column into text.
void QorColumn::SetReal(uint32_t row, double value) {
  if (storage_ == Storage::Integer) ToTextStorage();
  if (storage_ == Storage::Text)
    return SetText(row, type_ == TqorFieldType::DateTime ? QorDateTime::ToIsoUtf8(value)
                                                         : FloatText(value));
  reals_[row] = value;
  MarkNull(row, false);
}

// The new text gets a reference of its own; arena bytes of the replaced one are not reused.
void QorColumn::SetText(uint32_t row, QByteArrayView utf8) {
  if (storage_ != Storage::Text) ToTextStorage();
  texts_[row] = Store(utf8);
  MarkNull(row, false);
}

void QorColumn::CopyCell(uint32_t row, const QorColumn& other, uint32_t otherRow) {
  if (other.IsNull(otherRow)) return SetNull(row);
  switch (other.storage_) {
    case Storage::Integer: return SetInteger(row, other.ints_[otherRow]);
    case Storage::Real: return SetReal(row, other.reals_[otherRow]);
    case Storage::Text: return SetText(row, other.TextAt(otherRow));
  }
}

// Two nulls are equal, and a null differs from every value, empty text included. Cells of
// different storage are compared by their text forms, so integer 5 equals real 5.0, both being
// "5".
bool QorColumn::CellEquals(uint32_t row, const QorColumn& other, uint32_t otherRow) const {
  const bool null = IsNull(row);
  if (null != other.IsNull(otherRow)) return false;
  if (null) return true;
  if (storage_ == other.storage_) {
    switch (storage_) {
      case Storage::Integer: return ints_[row] == other.ints_[otherRow];
      case Storage::Real: return reals_[row] == other.reals_[otherRow];
      case Storage::Text: return TextAt(row) == other.TextAt(otherRow);
    }
  }
  return TextFormAt(row) == other.TextFormAt(otherRow);
}

// Nulls sort first. Texts compare by unsigned UTF-8 bytes, without locale rules, and a text that
// begins another sorts before it.
int QorColumn::Compare(uint32_t a, uint32_t b) const {
  const bool na = IsNull(a), nb = IsNull(b);
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  switch (storage_) {
    case Storage::Integer: return ints_[a] < ints_[b] ? -1 : (ints_[a] > ints_[b] ? 1 : 0);
    case Storage::Real: return reals_[a] < reals_[b] ? -1 : (reals_[a] > reals_[b] ? 1 : 0);
    case Storage::Text: break;
  }
  const QByteArrayView ta = TextAt(a), tb = TextAt(b);
  const qsizetype n = std::min(ta.size(), tb.size());
  const int c = n ? std::memcmp(ta.data(), tb.data(), static_cast<size_t>(n)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return ta.size() < tb.size() ? -1 : (ta.size() > tb.size() ? 1 : 0);
}

// Gives an unsigned key that sorts the way Compare does, so that most pairs can be settled without
// it. Equal keys settle nothing: texts may share their first eight bytes, so Compare must decide.
uint64_t QorColumn::OrderPrefix(uint32_t row) const {
  if (IsNull(row)) return 0;
  constexpr uint64_t kSign = uint64_t{1} << 63;
  switch (storage_) {
    // Nulls share 0 with the smallest value of a column, which the full
    // comparison then tells apart.
    case Storage::Integer: return static_cast<uint64_t>(ints_[row]) ^ kSign;
    case Storage::Real: {
      const double value = reals_[row] == 0.0 ? 0.0 : reals_[row];  // -0 and 0 are equal
      uint64_t bits = 0;
      std::memcpy(&bits, &value, sizeof bits);
      // Negative doubles grow in bit value as they fall, so all their bits are inverted; the
      // others get the top bit set, which puts them above every negative one.
      return (bits & kSign) ? ~bits : bits | kSign;
    }
    case Storage::Text: break;
  }
  const QByteArrayView text = TextAt(row);
  uint64_t prefix = 0;
  // The first byte lands highest and short texts are padded with zeros: "ab" becomes
  // 0x6162000000000000. The unsigned cast stops bytes from 0x80 up from being sign-extended over
  // the rest.
  for (qsizetype i = 0; i < 8; ++i)
    prefix = (prefix << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  return prefix;
}

// Copies the text out, so the cell does not depend on the column's arena. The storage is recorded
// because the column may have changed it by the time of Restore.
QorColumn::Cell QorColumn::Snapshot(uint32_t row) const {
  Cell cell;
  cell.null = IsNull(row);
  cell.storage = storage_;
  if (cell.null) return cell;
  switch (storage_) {
    case Storage::Integer: cell.integer = ints_[row]; break;
    case Storage::Real: cell.real = reals_[row]; break;
    case Storage::Text: cell.text = TextAt(row).toByteArray(); break;
  }
  return cell;
}

// Goes through the setters, which convert to the present storage: an integer 7 saved before the
// column became text comes back as "7".
void QorColumn::Restore(uint32_t row, const Cell& cell) {
  if (cell.null) return SetNull(row);
  switch (cell.storage) {
    case Storage::Integer: return SetInteger(row, cell.integer);
    case Storage::Real: return SetReal(row, cell.real);
    case Storage::Text: return SetText(row, cell.text);
  }
}
