#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

class QorColumn;

// How the migration reads a cell of an old table: in the form of the field
// it writes. A null reads as an empty text, 0 or the zero date-time; a cell
// that cannot be read in the form (bytes that are no UTF-8 text, a word in a
// number column) gives none, and the migration's record fails.
namespace SourceCell {

// The bytes of the text form; scratch holds them where the cell is no text.
std::optional<QByteArrayView> Text(const QorColumn& column, uint32_t row, QByteArray& scratch);
std::optional<double> Float(const QorColumn& column, uint32_t row);
std::optional<qint64> Integer(const QorColumn& column, uint32_t row);
// A day count since 30 December 1899.
std::optional<double> DateTime(const QorColumn& column, uint32_t row);

}  // namespace SourceCell
