#include "transfer/reconcile/HistoryPeriods.h"

#include "data/qor/QorColumn.h"
#include "data/qor/TqorEngine.h"
#include "transfer/reconcile/CardRecords.h"
#include "transfer/reconcile/LoadedTable.h"
#include "transfer/reconcile/SourceCell.h"
#include "transfer/reconcile/TableMatch.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace {

const QByteArray kNoDocument = QByteArrayLiteral("_NO__CODE_");
const QByteArray kUnseen = QByteArrayLiteral("XXXXXXXXXX");

// The texts a card record's period keeps; the Wants the period's row holds
// but for its end. Texts the Wants see stay in the deque until the row is
// compared. Either gives false when a value cannot be read: that record's
// period is not written.
struct History {
  QString table;
  QString check;
  QString sql;
  std::vector<const char*> columns;  // compared, the end's two last
  size_t keptTexts;                  // how many texts a period keeps
  std::function<bool(uint32_t record, std::vector<QByteArray>& kept)> kept;
  std::function<bool(uint32_t record, std::vector<Want>& wants, std::deque<QByteArray>& texts)> start;
};

// The text of a cell of the card records, kept in texts.
std::optional<QByteArrayView> TextOf(const QorColumn& column, uint32_t row, std::deque<QByteArray>& texts) {
  texts.emplace_back();
  return SourceCell::Text(column, row, texts.back());
}

struct Start {
  uint32_t record;
  double begins;
  bool written;
};

// The period starts of one object, in order.
std::vector<Start> StartsOf(const CardRecords& records, const CardRecords::Object& object, const History& history,
                            std::vector<QByteArray>& remembered) {
  const QorColumn& date = records.Sums()["Dch"];
  const QorColumn& key = records.Sums()["UK"];
  std::vector<Start> starts;
  std::vector<QByteArray> kept;
  QByteArray scratch;
  for (size_t i = object.first; i < object.end; ++i) {
    const uint32_t record = records.Records()[i];
    const std::optional<double> begins = SourceCell::DateTime(date, record);
    if (object.disposed && begins && CardRecords::MonthOf(*begins) >= CardRecords::MonthOf(*object.disposed)) continue;
    kept.clear();
    const bool readable = history.kept(record, kept) && begins && SourceCell::Text(key, record, scratch);
    if (kept == remembered) continue;
    starts.push_back({record, begins.value_or(0), readable});
    remembered = kept;
  }
  return starts;
}

ReconcileCheck Compare(TqorEngine& engine, const CardRecords& records, const History& history,
                       const CheckTally::Explains& explains) {
  const LoadedTable actual(engine, history.sql);
  CheckTally tally(history.check, explains);
  TableMatch match(history.table, actual, actual.AllRows(), "ID", "Obj_ID", history.columns, tally, engine.RealDigits());
  const QorColumn& key = records.Sums()["UK"];
  const QorColumn& objectKey = records.Sums()["UC"];
  // What the first record is compared with: texts no record holds.
  std::vector<QByteArray> remembered(history.keptTexts, kUnseen);
  std::deque<QByteArray> texts;
  std::vector<Want> wants;
  for (const CardRecords::Object& object : records.Objects()) {
    std::vector<Start> starts = StartsOf(records, object, history, remembered);
    starts.erase(std::remove_if(starts.begin(), starts.end(), [](const Start& start) { return !start.written; }),
                 starts.end());
    for (size_t i = 0; i < starts.size(); ++i) {
      texts.clear();
      wants.clear();
      const std::optional<QByteArrayView> id = TextOf(key, starts[i].record, texts);
      const std::optional<QByteArrayView> owner = TextOf(objectKey, starts[i].record, texts);
      // A record whose period cannot be written fails, and leaves no row.
      if (!id || !owner || !history.start(starts[i].record, wants, texts)) continue;
      const bool last = i + 1 == starts.size();
      const double* ends = !last ? &starts[i + 1].begins : (object.disposed ? &*object.disposed : nullptr);
      wants.push_back(Want::InstantOrNull(ends));
      wants.push_back(ends != nullptr ? Want::Text(kNoDocument) : Want::Null());
      match.Expect(*id, *owner, wants);
    }
  }
  match.Finish();
  return tally.Result();
}

// The cells every period starts with: its object, beginning and document.
bool StartCells(const CardRecords& records, uint32_t record, std::vector<Want>& wants, std::deque<QByteArray>& texts) {
  const std::optional<QByteArrayView> owner = TextOf(records.Sums()["UC"], record, texts);
  const std::optional<double> begins = SourceCell::DateTime(records.Sums()["Dch"], record);
  if (!owner || !begins) return false;
  wants.push_back(Want::Text(*owner));
  wants.push_back(Want::Instant(*begins));
  wants.push_back(Want::Text(kNoDocument));
  return true;
}

bool KeepTexts(const std::vector<const QorColumn*>& columns, const std::vector<uint32_t>& rows,
               std::vector<QByteArray>& kept) {
  QByteArray scratch;
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::optional<QByteArrayView> text = SourceCell::Text(*columns[i], rows[i], scratch);
    if (!text) return false;
    kept.push_back(text->toByteArray());
  }
  return true;
}

}  // namespace

ReconcileCheck HistoryPeriods::Locations(TqorEngine& engine, const CardRecords& records,
                                         const CheckTally::Explains& explains) {
  const LoadedTable& sums = records.Sums();
  const LoadedTable& objects = records.Register();
  // The object of each record, for its inventory number.
  std::vector<uint32_t> ownerOf(sums.Rows(), 0);
  for (const CardRecords::Object& object : records.Objects())
    for (size_t i = object.first; i < object.end; ++i) ownerOf[records.Records()[i]] = object.row;
  const std::vector<const QorColumn*> keptColumns{&sums["UC"], &objects["OwnNum"], &sums["Dep"], &sums["Fioid"],
                                                  &sums["Bal"]};
  History history{
      QStringLiteral("BF_W"),
      QStringLiteral("периоды местонахождения BF_W: каждое изменение инвентарного номера, подразделения, лица или "
                     "счета в BASFSUM, все поля"),
      QStringLiteral("SELECT ID, Obj_ID, Date_begin, Doc_begin, Obj_Num, Depo_ID, Pers_ID, Acc_ID, Date_end, Doc_end "
                     "FROM BF_W"),
      {"Obj_ID", "Date_begin", "Doc_begin", "Obj_Num", "Depo_ID", "Pers_ID", "Acc_ID", "Date_end", "Doc_end"},
      keptColumns.size(),
      [&](uint32_t record, std::vector<QByteArray>& kept) {
        return KeepTexts(keptColumns, {record, ownerOf[record], record, record, record}, kept);
      },
      [&](uint32_t record, std::vector<Want>& wants, std::deque<QByteArray>& texts) {
        if (!StartCells(records, record, wants, texts)) return false;
        const std::optional<QByteArrayView> number = TextOf(objects["OwnNum"], ownerOf[record], texts);
        if (!number) return false;
        wants.push_back(Want::Text(*number));
        for (const char* column : {"Dep", "Fioid", "Bal"}) {
          const std::optional<QByteArrayView> text = TextOf(sums[column], record, texts);
          if (!text) return false;
          wants.push_back(Want::Text(*text));
        }
        return true;
      }};
  return Compare(engine, records, history, explains);
}

namespace {

// Long norm codes have more than six characters.
bool IsLongCode(QByteArrayView code) { return QString::fromUtf8(code).toUcs4().size() > 6; }

// A norm period's code, value and type, from the norm of its record.
bool NormCells(const CardRecords& records, uint32_t record, std::vector<Want>& wants, std::deque<QByteArray>& texts) {
  const std::optional<QByteArrayView> code = TextOf(records.Sums()["NACode"], record, texts);
  if (!code) return false;
  wants.push_back(Want::Text(*code));
  const std::optional<uint32_t> norm = records.NormRow(*code);
  if (records.Sums()["NACode"].IsNull(record) || !norm) {
    wants.push_back(Want::Text(""));   // no norm: its code an empty text,
    wants.push_back(Want::Real(0));    // its value 0
    wants.push_back(Want::Text("t"));  // and not a norm of days
    return true;
  }
  const LoadedTable& norms = records.Norms();
  const std::optional<QByteArrayView> longCode = TextOf(norms["SCipher"], *norm, texts);
  const std::optional<double> value = SourceCell::Float(norms["WValue"], *norm);
  if (!longCode || !value) return false;
  if (IsLongCode(*longCode)) {
    wants.push_back(Want::Text(*longCode));
    wants.push_back(!norms["WValue"].IsNull(*norm) && *value > 0 ? Want::Real(1200 / *value) : Want::Null());
    wants.push_back(Want::Text("c"));
    return true;
  }
  const std::optional<QByteArrayView> shortCode = TextOf(norms["WCipher"], *norm, texts);
  const std::optional<QByteArrayView> type = TextOf(norms["WType"], *norm, texts);
  if (!shortCode || !type) return false;
  wants.push_back(Want::Text(*shortCode));
  wants.push_back(Want::Real(*value));
  wants.push_back(Want::Text(*type == "1" ? "d" : "t"));
  return true;
}

}  // namespace

ReconcileCheck HistoryPeriods::Norms(TqorEngine& engine, const CardRecords& records,
                                     const CheckTally::Explains& explains) {
  const std::vector<const QorColumn*> keptColumns{&records.Sums()["UC"], &records.Sums()["NACode"]};
  History history{
      QStringLiteral("BF_H"),
      QStringLiteral("периоды норм BF_H: каждое изменение нормы в BASFSUM, с кодом, типом и значением нормы из "
                     "INFONA, все поля"),
      QStringLiteral("SELECT ID, Obj_ID, Date_begin, Doc_begin, Norm_ID, Norm_Code, Norm, Norm_Type, Date_end, "
                     "Doc_end FROM BF_H"),
      {"Obj_ID", "Date_begin", "Doc_begin", "Norm_ID", "Norm_Code", "Norm", "Norm_Type", "Date_end", "Doc_end"},
      keptColumns.size(),
      [&](uint32_t record, std::vector<QByteArray>& kept) { return KeepTexts(keptColumns, {record, record}, kept); },
      [&](uint32_t record, std::vector<Want>& wants, std::deque<QByteArray>& texts) {
        return StartCells(records, record, wants, texts) && NormCells(records, record, wants, texts);
      }};
  return Compare(engine, records, history, explains);
}
