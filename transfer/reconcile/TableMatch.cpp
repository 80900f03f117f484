#include "transfer/reconcile/TableMatch.h"

#include "data/qor/QorColumn.h"
#include "transfer/reconcile/LoadedTable.h"

TableMatch::TableMatch(QString table, const LoadedTable& actual, std::vector<uint32_t> rows, const char* key,
                       const char* object, const std::vector<const char*>& columns, CheckTally& tally,
                       int realDigits)
    : table_(std::move(table)),
      index_(actual[key], std::move(rows)),
      object_(actual[object]),
      key_(actual[key]),
      tally_(tally),
      objectIsKey_(qstrcmp(key, object) == 0),
      realDigits_(realDigits) {
  for (const char* name : columns) {
    columns_.push_back(&actual[name]);
    names_.push_back(QString::fromLatin1(name));
  }
}

QString TableMatch::Named(QByteArrayView object, QByteArrayView key) const {
  if (objectIsKey_ || object == key) return table_ + QLatin1Char(' ') + DecodeUtf8(key);
  return table_ + QLatin1Char(' ') + DecodeUtf8(object) + QLatin1Char(' ') + DecodeUtf8(key);
}

std::optional<uint32_t> TableMatch::Expect(QByteArrayView key, QByteArrayView object, const std::vector<Want>& wants) {
  const std::optional<uint32_t> row = index_.Take(key);
  if (!row) {
    tally_.Fails(object, [&] { return Named(object, key) + QStringLiteral(": нет строки"); });
    return row;
  }
  bool same = true;
  for (size_t i = 0; i < wants.size() && same; ++i) same = wants[i].Matches(*columns_[i], *row, realDigits_);
  if (same) {
    tally_.Holds();
  } else {
    tally_.Fails(object, [&] { return Named(object, key) + QStringLiteral(": ") + Differences(*row, wants); });
  }
  return row;
}

QString TableMatch::Differences(uint32_t row, const std::vector<Want>& wants) const {
  QStringList differences;
  for (size_t i = 0; i < wants.size(); ++i)
    if (!wants[i].Matches(*columns_[i], row, realDigits_))
      differences << names_[i] + QLatin1Char(' ') + wants[i].ShownCell(*columns_[i], row) + QStringLiteral(" ≠ ") +
                         wants[i].Shown();
  return differences.join(QStringLiteral(", "));
}

void TableMatch::Finish() {
  for (const uint32_t row : index_.Untaken()) {
    const QByteArray object = object_.TextFormAt(row), key = key_.TextFormAt(row);
    tally_.Fails(object, [&] { return Named(object, key) + QStringLiteral(": лишняя строка"); });
  }
}
