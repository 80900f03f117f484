#include "data/qor/TqorField.h"

#include "data/qor/TqorError.h"
#include "data/qor/TqorTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

std::optional<qint64> ParseInteger(const QString& text) {
  bool ok = false;
  const qint64 value = text.trimmed().toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<double> ParseFloat(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);  // C locale: '.' as decimal point
  return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

bool FitsInteger(double value) {
  return std::isfinite(value) && value == std::trunc(value) && value >= -9.2e18 && value <= 9.2e18;
}

}  // namespace

void TqorField::RequireColumn() const {
  if (column_ < 0) throw TqorError(QStringLiteral("Поле \"%1\" не найдено").arg(missing_));
}

const QorColumn& TqorField::Cells() const {
  RequireColumn();
  return table_->rows_.Column(column_);
}

QorColumn& TqorField::WritableCells() const {
  RequireColumn();
  return table_->rows_.Column(column_);
}

QString TqorField::FieldName() const { return Cells().Name(); }

TqorFieldType TqorField::DataType() const { return Cells().Type(); }

QString TqorField::Describe(const QString& value) const {
  const QString shown = value.size() > 40 ? value.left(40) + QStringLiteral("…") : value;
  return QStringLiteral("значение \"%1\" поля %2").arg(shown, FieldName());
}

std::optional<uint32_t> TqorField::ValueRow() const {
  RequireColumn();
  uint32_t row = 0;
  if (!table_->ReadableRow(row) || Cells().IsNull(row)) return std::nullopt;
  return row;
}

bool TqorField::IsNull() const { return !ValueRow().has_value(); }

QString TqorField::AsString() const {
  const auto cell = ValueRow();
  if (!cell) return QString();
  const uint32_t row = *cell;
  const QorColumn& cells = Cells();
  if (cells.CellStorage() == QorColumn::Storage::Text) return QString::fromUtf8(cells.TextAt(row));
  return QString::fromLatin1(cells.TextFormAt(row));
}

QByteArrayView TqorField::Utf8(QByteArray& scratch) const {
  const auto cell = ValueRow();
  if (!cell) return QByteArrayView();
  const QorColumn& cells = Cells();
  if (cells.CellStorage() == QorColumn::Storage::Text) return cells.TextAt(*cell);
  scratch = cells.TextFormAt(*cell);
  return scratch;
}

qint64 TqorField::AsInteger() const {
  const auto cell = ValueRow();
  if (!cell) return 0;
  const uint32_t row = *cell;
  const QorColumn& cells = Cells();
  switch (cells.CellStorage()) {
    case QorColumn::Storage::Integer: return cells.IntegerAt(row);
    case QorColumn::Storage::Real: {
      const double value = std::round(cells.RealAt(row));
      if (!FitsInteger(value))
        throw TqorError(Describe(QString::fromLatin1(cells.TextFormAt(row))) + QStringLiteral(" не является целым числом"));
      return static_cast<qint64>(value);
    }
    case QorColumn::Storage::Text: break;
  }
  const QString text = QString::fromUtf8(cells.TextAt(row));
  if (const auto value = ParseInteger(text)) return *value;
  throw TqorError(Describe(text) + QStringLiteral(" не является целым числом"));
}

double TqorField::AsFloat() const {
  const auto cell = ValueRow();
  if (!cell) return 0.0;
  const uint32_t row = *cell;
  const QorColumn& cells = Cells();
  switch (cells.CellStorage()) {
    case QorColumn::Storage::Integer: return static_cast<double>(cells.IntegerAt(row));
    case QorColumn::Storage::Real: return cells.RealAt(row);
    case QorColumn::Storage::Text: break;
  }
  const QString text = QString::fromUtf8(cells.TextAt(row));
  if (const auto value = ParseFloat(text)) return *value;
  throw TqorError(Describe(text) + QStringLiteral(" не является числом"));
}

QorDateTime::TDateTime TqorField::AsDateTime() const {
  const auto cell = ValueRow();
  if (!cell) return 0.0;
  const uint32_t row = *cell;
  const QorColumn& cells = Cells();
  switch (cells.CellStorage()) {
    case QorColumn::Storage::Integer: return static_cast<double>(cells.IntegerAt(row));
    case QorColumn::Storage::Real: return cells.RealAt(row);
    case QorColumn::Storage::Text: break;
  }
  if (const auto value = QorDateTime::ParseIso(cells.TextAt(row))) return *value;
  throw TqorError(Describe(QString::fromUtf8(cells.TextAt(row))) + QStringLiteral(" не является датой"));
}

void TqorField::SetAsString(const QString& value) const {
  const TqorFieldType type = DataType();
  if (type == TqorFieldType::Text) {
    const QByteArray utf8 = value.toUtf8();
    QorColumn& cells = WritableCells();
    cells.SetText(table_->WritableRow(column_), utf8);
    return;
  }
  if (value.trimmed().isEmpty()) return Clear();
  switch (type) {
    case TqorFieldType::Integer:
      if (const auto number = ParseInteger(value)) return SetAsInteger(*number);
      throw TqorError(Describe(value) + QStringLiteral(": нужно целое число"));
    case TqorFieldType::Float:
      if (const auto number = ParseFloat(value)) return SetAsFloat(*number);
      throw TqorError(Describe(value) + QStringLiteral(": нужно число"));
    case TqorFieldType::DateTime:
      if (const auto date = QorDateTime::ParseIso(value)) return SetAsDateTime(*date);
      throw TqorError(Describe(value) + QStringLiteral(": нужна дата"));
    case TqorFieldType::Text: break;
  }
}

void TqorField::SetAsString(QLatin1StringView ascii) const {
  const bool plain = std::all_of(ascii.begin(), ascii.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (DataType() != TqorFieldType::Text || !plain) return SetAsString(QString(ascii));
  WritableCells().SetText(table_->WritableRow(column_), QByteArrayView(ascii.data(), ascii.size()));
}

void TqorField::SetAsStringFrom(const TqorField& source) const {
  if (DataType() != TqorFieldType::Text || source.table_ == table_) return SetAsString(source.AsString());
  QorColumn& cells = WritableCells();
  const auto cell = source.ValueRow();
  if (!cell) return cells.SetText(table_->WritableRow(column_), QByteArrayView(""));
  const QorColumn& from = source.Cells();
  if (from.CellStorage() != QorColumn::Storage::Text)
    return cells.SetText(table_->WritableRow(column_), from.TextFormAt(*cell));
  // Bytes that are not UTF-8 take the replacement characters a QString gives
  // them, and a leading byte-order mark is dropped as a QString drops it.
  const QByteArrayView text = from.TextAt(*cell);
  if (!text.isValidUtf8() || text.startsWith("\xEF\xBB\xBF")) return SetAsString(source.AsString());
  cells.SetText(table_->WritableRow(column_), text);
}

void TqorField::SetAsInteger(qint64 value) const {
  QorColumn& cells = WritableCells();
  const uint32_t row = table_->WritableRow(column_);
  switch (DataType()) {
    case TqorFieldType::Text: return cells.SetText(row, QByteArray::number(value));
    case TqorFieldType::Integer: return cells.SetInteger(row, value);
    case TqorFieldType::Float:
    case TqorFieldType::DateTime: return cells.SetReal(row, static_cast<double>(value));
  }
}

void TqorField::SetAsFloat(double value) const {
  if (!std::isfinite(value))
    throw TqorError(QStringLiteral("Поле %1 не может хранить значение %2").arg(FieldName()).arg(value));
  const TqorFieldType type = DataType();
  if (type == TqorFieldType::Integer && !FitsInteger(value))
    throw TqorError(QStringLiteral("Поле %1 хранит целые числа, а не %2").arg(FieldName(), QString::fromLatin1(FloatText(value))));
  QorColumn& cells = WritableCells();
  const uint32_t row = table_->WritableRow(column_);
  switch (type) {
    case TqorFieldType::Text: return cells.SetText(row, FloatText(value));
    case TqorFieldType::Integer: return cells.SetInteger(row, static_cast<qint64>(value));
    case TqorFieldType::Float:
    case TqorFieldType::DateTime: return cells.SetReal(row, value);
  }
}

void TqorField::SetAsDateTime(QorDateTime::TDateTime value) const {
  const TqorFieldType type = DataType();
  if (!std::isfinite(value) || (type == TqorFieldType::Integer && !FitsInteger(value)))
    throw TqorError(QStringLiteral("Поле %1 не может хранить дату %2").arg(FieldName()).arg(value));
  QorColumn& cells = WritableCells();
  const uint32_t row = table_->WritableRow(column_);
  switch (type) {
    case TqorFieldType::Text: return cells.SetText(row, QorDateTime::ToIsoUtf8(value));
    case TqorFieldType::Integer: return cells.SetInteger(row, static_cast<qint64>(value));
    case TqorFieldType::Float:
    case TqorFieldType::DateTime: return cells.SetReal(row, value);
  }
}

void TqorField::Clear() const {
  QorColumn& cells = WritableCells();
  cells.SetNull(table_->WritableRow(column_));
}
