#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include "data/store/QorCellMemory.h"
#include "data/store/QorChunkedVector.h"
#include "data/store/QorRealVector.h"
#include "data/store/QorTextCells.h"

#include <cstdint>
#include <memory>
#include <vector>

// The declared kind of a field, taken from the database's column type.
enum class TqorFieldType : uint8_t { Text, Integer, Float, DateTime };

// One column of a loaded result: a typed vector of cells with a null bitmap.
// Cells keep their values in the most compact storage that holds them:
// integers as 64-bit integers, floats and date-times as doubles, texts as
// UTF-8, each distinct one once where few are (QorTextCells). A value that
// does not fit the storage (a text in an integer column of SQLite, a
// malformed date) turns the column's storage into text, keeping every cell's
// text form, so that reading it in the declared form can still be tried and
// fail for that cell alone.
// A value that is no text (bytes that are not UTF-8, binary data) is kept as
// its exact bytes in text storage and marked unreadable: it sorts and
// compares by its bytes, but it has no value to read.

class QorColumn {
 public:
  enum class Storage : uint8_t { Integer, Real, Text };
  // Why a cell that is not null has no text: its bytes are not UTF-8, or
  // the database gave them as binary data.
  enum class Unreadable : uint8_t { No, NotUtf8, Blob };

  // One cell's value, kept aside while a row is edited in place.
  struct Cell {
    bool null = true;
    Storage storage = Storage::Text;
    Unreadable unreadable = Unreadable::No;
    qint64 integer = 0;
    double real = 0.0;
    QByteArray text;
  };

  QorColumn(QString name, TqorFieldType type);

  const QString& Name() const { return name_; }
  TqorFieldType Type() const { return type_; }
  Storage CellStorage() const { return storage_; }
  uint32_t Size() const { return size_; }

  // Turns an integer column into a float column, for result columns whose
  // type is only known from their values.
  void WidenToFloat();
  // Gives a column that holds only nulls so far another type.
  void RetypeNullColumn(TqorFieldType type);

  // Appending cells at load time and for new rows. A value that matches the
  // column's storage is appended inline; any other goes through the
  // conversions below.
  void AppendNull();
  void AppendInteger(qint64 value) {
    if (storage_ != Storage::Integer) return AppendConverted(value);
    GrowNulls();
    ints_.push_back(value);
    ++size_;
  }
  void AppendReal(double value) {
    if (storage_ != Storage::Real) return AppendConverted(value);
    GrowNulls();
    reals_.push_back(value);
    ++size_;
  }
  // A text as the database gave it: bytes that are not UTF-8 are kept as
  // they are and marked unreadable.
  void AppendText(QByteArrayView utf8);
  // A binary value, kept as its bytes and marked unreadable.
  void AppendBlob(QByteArrayView bytes);
  // A copy of another cell, an unreadable one as such.
  void AppendCopyOf(const QorColumn& other, uint32_t row);

  // Overwriting a cell of an existing row; the cell is readable afterwards.
  // SetText takes UTF-8: its callers' texts come from QStrings or from
  // readable cells.
  void SetNull(uint32_t row);
  void SetInteger(uint32_t row, qint64 value);
  void SetReal(uint32_t row, double value);
  void SetText(uint32_t row, QByteArrayView utf8);
  // A copy of another cell, an unreadable one as such.
  void CopyCell(uint32_t row, const QorColumn& other, uint32_t otherRow);

  bool IsNull(uint32_t row) const { return (nulls_[row >> 6] >> (row & 63)) & 1u; }
  // Unreadable::No for every readable cell and every null.
  Unreadable UnreadableAt(uint32_t row) const {
    if (unreadable_.empty() || !TestBit(unreadable_, row)) return Unreadable::No;
    return TestBit(blobs_, row) ? Unreadable::Blob : Unreadable::NotUtf8;
  }
  qint64 IntegerAt(uint32_t row) const { return ints_[row]; }
  double RealAt(uint32_t row) const { return reals_[row]; }
  // Valid until the column is changed.
  QByteArrayView TextAt(uint32_t row) const { return texts_[row]; }
  // Asks the processor to fetch a cell ahead of reading it, for reading
  // cells out of their stored order. Forced inline, as is everything a
  // prefetch goes through: GCC finds that a call which only prefetches
  // changes nothing, and drops it before inlining it.
  [[gnu::always_inline]] void Prefetch(uint32_t row) const {
    __builtin_prefetch(&nulls_[row >> 6]);
    switch (storage_) {
      case Storage::Integer: __builtin_prefetch(&ints_[row]); break;
      case Storage::Real: reals_.Prefetch(row); break;
      case Storage::Text: texts_.Prefetch(row); break;
    }
  }
  // The same for a text's bytes, once its reference has been fetched.
  [[gnu::always_inline]] void PrefetchText(uint32_t row) const {
    if (storage_ == Storage::Text) texts_.PrefetchText(row);
  }
  // The cell's text form: "" for null, decimal integers, shortest round-trip
  // floats ("1" for 1.0), ISO date-times. An unreadable cell has none: it
  // gives its bytes after a byte FF, which no UTF-8 text holds, so that its
  // form equals that of no readable cell (a search by text never finds it).
  QByteArray TextFormAt(uint32_t row) const;
  Cell Snapshot(uint32_t row) const;
  void Restore(uint32_t row, const Cell& cell);
  bool CellEquals(uint32_t row, const QorColumn& other, uint32_t otherRow) const;

  // Order of two cells by value (null first), used by sorting; unreadable
  // cells by their bytes, as texts are.
  int Compare(uint32_t a, uint32_t b) const;
  // A number that orders like the cell: a smaller prefix means a cell that
  // is not greater; equal prefixes tell nothing (texts that share their
  // first eight bytes, a null and an empty text).
  uint64_t OrderPrefix(uint32_t row) const;
  // Eight bytes of a text from offset on, as a number that orders like
  // them; bytes past the text's end count as zero. A text cell's order
  // prefix is that of its first eight bytes.
  static uint64_t TextPrefix(QByteArrayView text, qsizetype offset);

  // Keeps the cells given, in the order given: cell i becomes what cell
  // order[i] was. Texts keep their bytes where they are.
  void Permute(const std::vector<uint32_t>& order);

  size_t BytesUsed() const;

 private:
  using Bits = QorChunkedVector<uint64_t, 12>;

  // The null bits of rows not yet appended are all clear, so appending a
  // value only needs the bitmap long enough.
  void GrowNulls() {
    if ((size_ >> 6) >= nulls_.size()) nulls_.push_back(0);
  }
  void MarkNull(uint32_t row, bool null);
  static bool TestBit(const Bits& bits, uint32_t row) {
    return (row >> 6) < bits.size() && ((bits[row >> 6] >> (row & 63)) & 1u);
  }
  static void PutBit(Bits& bits, uint32_t row, bool set);
  void MarkUnreadable(uint32_t row, Unreadable why);
  void AppendConverted(qint64 value);
  void AppendConverted(double value);
  void AppendStored(QByteArrayView bytes, Unreadable why);
  void SetStored(uint32_t row, QByteArrayView bytes, Unreadable why);
  void ToTextStorage();
  // Throws TqorError for a text longer than a cell keeps.
  void CheckLength(QByteArrayView utf8) const;

  QString name_;
  TqorFieldType type_;
  Storage storage_;
  uint32_t size_ = 0;
  Bits nulls_;
  // The unreadable cells, and which of them hold binary data: bitmaps that
  // reach only as far as their last set bit, so a column of texts has none.
  Bits unreadable_, blobs_;
  QorChunkedVector<qint64> ints_;
  QorRealVector reals_;
  QorTextCells texts_;
};

QByteArray FloatText(double value);
// A UTF-8 text as a QString with every character it has, a leading
// byte-order mark included (QString::fromUtf8 drops it).
QString DecodeUtf8(QByteArrayView utf8);
