/*
 * Reads one cell of a loaded column as text, a double, an integer or a date-time, whatever the
 * column's storage. A null gives an empty text or zero, while nullopt means the value could not be
 * read, so a caller that must tell a null from a zero asks the column. Integer and real storage is
 * converted directly; text is checked for readability and then parsed.
 */
#include "transfer/reconcile/SourceCell.h"

#include "data/store/QorColumn.h"
#include "data/store/QorDateTime.h"

#include <QString>

#include <cmath>

namespace SourceCell {

std::optional<QByteArrayView> Text(const QorColumn& column, uint32_t row, QByteArray& scratch) {
  if (column.IsNull(row)) return QByteArrayView("", 0);
  if (column.UnreadableAt(row) != QorColumn::Unreadable::No) return std::nullopt;
  // Stored text is viewed in place; a text made from a number lives in scratch, and its view lasts
  // only while scratch is unchanged.
  if (column.CellStorage() == QorColumn::Storage::Text) return column.TextAt(row);
  scratch = column.TextFormAt(row);
  return QByteArrayView(scratch);
}

std::optional<double> Float(const QorColumn& column, uint32_t row) {
  if (column.IsNull(row)) return 0.0;
  switch (column.CellStorage()) {
    case QorColumn::Storage::Integer: return static_cast<double>(column.IntegerAt(row));
    case QorColumn::Storage::Real: return column.RealAt(row);
    case QorColumn::Storage::Text: break;
  }
  if (column.UnreadableAt(row) != QorColumn::Unreadable::No) return std::nullopt;
  bool ok = false;
  const double value = DecodeUtf8(column.TextAt(row)).trimmed().toDouble(&ok);
  return ok ? std::optional<double>(value) : std::nullopt;
}

std::optional<qint64> Integer(const QorColumn& column, uint32_t row) {
  if (column.IsNull(row)) return qint64{0};
  switch (column.CellStorage()) {
    case QorColumn::Storage::Integer: return column.IntegerAt(row);
    case QorColumn::Storage::Real: {
      // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
      const double value = std::round(column.RealAt(row));
      // The negated form also refuses NaN, and the bound keeps the cast below 2^63, about 9.22e18.
      if (!(std::fabs(value) < 9.2e18)) return std::nullopt;
      return static_cast<qint64>(value);
    }
    case QorColumn::Storage::Text: break;
  }
  if (column.UnreadableAt(row) != QorColumn::Unreadable::No) return std::nullopt;
  bool ok = false;
  const qint64 value = DecodeUtf8(column.TextAt(row)).trimmed().toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<double> DateTime(const QorColumn& column, uint32_t row) {
  if (column.IsNull(row)) return 0.0;
  switch (column.CellStorage()) {
    case QorColumn::Storage::Integer: return static_cast<double>(column.IntegerAt(row));
    case QorColumn::Storage::Real: return column.RealAt(row);
    case QorColumn::Storage::Text: break;
  }
  if (column.UnreadableAt(row) != QorColumn::Unreadable::No) return std::nullopt;
  return QorDateTime::ParseIso(column.TextAt(row));
}

}  // namespace SourceCell
