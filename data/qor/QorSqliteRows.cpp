/*
 * Packs SQLite values one after another into a single byte string and reads them back in that
 * order, with no padding or end mark. Reader::Next must not be called more often than Add was, and
 * both sides must agree on the size of each kind.
 */
#include "data/qor/QorSqliteRows.h"

#include <sqlite3.h>

#include <cstring>

void QorSqliteRows::Add(sqlite3_value* value, bool dateTimeColumn) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL: return AddKind(Kind::Null);
    case SQLITE_INTEGER:
      // Leaves the switch for the NumberText line below it: 2024 is then stored as a length of 4
      // and four digits.
      if (dateTimeColumn) break;
      AddKind(Kind::Integer);
      return AddRaw(static_cast<qint64>(sqlite3_value_int64(value)));
    case SQLITE_FLOAT:
      if (dateTimeColumn) break;
      AddKind(Kind::Real);
      return AddRaw(sqlite3_value_double(value));
    case SQLITE_BLOB:
      // The pointer first: the length is that of the form just asked for.
      return AddBytes(Kind::Blob, sqlite3_value_blob(value), sqlite3_value_bytes(value));
    default: return AddBytes(Kind::Text, sqlite3_value_text(value), sqlite3_value_bytes(value));
  }
  AddBytes(Kind::NumberText, sqlite3_value_text(value), sqlite3_value_bytes(value));
}

void QorSqliteRows::AddBytes(Kind kind, const void* data, int size) {
  AddKind(kind);
  AddRaw(static_cast<uint32_t>(size));
  // SQLite gives a null pointer for an empty blob, so only kind and length are written.
  if (size > 0) bytes_.append(static_cast<const char*>(data), static_cast<size_t>(size));
}

QorSqliteRows::Value QorSqliteRows::Reader::Next() {
  Value value;
  value.kind = static_cast<Kind>(*at_++);
  switch (value.kind) {
    case Kind::Null: break;
    case Kind::Integer:
      // Numbers lie unaligned, hence memcpy.
      std::memcpy(&value.integer, at_, sizeof value.integer);
      at_ += sizeof value.integer;
      break;
    case Kind::Real:
      std::memcpy(&value.real, at_, sizeof value.real);
      at_ += sizeof value.real;
      break;
    default: {
      uint32_t size = 0;
      std::memcpy(&size, at_, sizeof size);
      at_ += sizeof size;
      // Points into the rows' own buffer, so a later Add or Clear can invalidate it.
      value.bytes = QByteArrayView(at_, static_cast<qsizetype>(size));
      at_ += size;
    }
  }
  return value;
}
