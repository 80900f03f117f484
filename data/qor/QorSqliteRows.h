#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <cstdint>
#include <string>

struct sqlite3_value;

// The values of some result rows copied out of an SQLite statement as the
// engine gave them, so that another thread can decode them while the
// statement steps on: a kind byte per value, then eight bytes of a number or
// the length and bytes of a text.
class QorSqliteRows {
 public:
  enum class Kind : uint8_t {
    Null,
    Integer,
    Real,
    Text,
    Blob,
    // A number in a date-time column, as SQLite's own text of it.
    NumberText,
  };
  struct Value {
    Kind kind = Kind::Null;
    qint64 integer = 0;
    double real = 0.0;
    QByteArrayView bytes;
  };

  // Copies one value of the current row; numbers of a date-time column are
  // copied as their text.
  void Add(sqlite3_value* value, bool dateTimeColumn);
  void EndRow() { ++rows_; }
  uint32_t Rows() const { return rows_; }
  // Worth handing over: enough rows or bytes that passing it costs little
  // beside decoding it, few enough that it is still in the cache.
  bool Full() const { return rows_ >= 512 || bytes_.size() >= 64 * 1024; }
  void Clear() {
    bytes_.clear();
    rows_ = 0;
  }

  // Reads the values back in the order they were added.
  class Reader {
   public:
    explicit Reader(const QorSqliteRows& rows) : at_(rows.bytes_.data()) {}
    Value Next();

   private:
    const char* at_;
  };

 private:
  void AddKind(Kind kind) { bytes_.push_back(static_cast<char>(kind)); }
  template <typename T>
  void AddRaw(const T& raw) {
    bytes_.append(reinterpret_cast<const char*>(&raw), sizeof raw);
  }
  void AddBytes(Kind kind, const void* data, int size);

  std::string bytes_;
  uint32_t rows_ = 0;
};
