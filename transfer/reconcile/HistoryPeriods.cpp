#include "transfer/reconcile/HistoryPeriods.h"

#include "data/store/QorColumn.h"
#include "data/qor/TqorEngine.h"
#include "transfer/reconcile/CardRecords.h"
#include "transfer/reconcile/KeyIndex.h"
#include "transfer/reconcile/LoadedTable.h"
#include "transfer/reconcile/SourceCell.h"
#include "transfer/reconcile/TableMatch.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace {

const QByteArray kNoDocument = QByteArrayLiteral("_NO__CODE_");
const QByteArray kUnseen = QByteArrayLiteral("XXXXXXXXXX");

// A text of the card records whose change starts a period: a cell of the
// record, or of its object in BASFUND.
struct KeptCell {
  const QorColumn* column;
  bool ofObject;
};

// A history: its table, its check, the texts a period keeps and the Wants
// its row holds but for its end. start gives false when a value cannot be
// read: that record's period is not written. The texts the Wants see are
// the tables' own or in the match's scratch.
struct History {
  QString table;
  QString check;
  QString sql;
  std::vector<const char*> columns;  // compared, the end's two last
  std::vector<KeptCell> kept;
  std::function<bool(uint32_t record, uint32_t object, std::vector<Want>& wants, TableMatch& match)> start;
};

// The text of a cell of the card records, kept as long as its row is queued.
std::optional<QByteArrayView> TextOf(const QorColumn& column, uint32_t row, TableMatch& match) {
  return SourceCell::Text(column, row, match.Scratch());
}

struct Start {
  uint32_t record;
  double begins;
  bool written;
};

// What the last record held of the texts a period keeps, and the reading
// of the next. The first record is compared with texts no record holds.
class KeptTexts {
 public:
  explicit KeptTexts(size_t count) : remembered_(count, kUnseen), scratch_(count) {}

  // Reads the record's texts up to the first that cannot be read; gives
  // whether all could. The texts read are remembered, and changed tells
  // whether they differ from those before.
  bool Read(const std::vector<KeptCell>& cells, uint32_t record, uint32_t object, bool& changed) {
    size_t read = 0;
    changed = false;
    for (; read < cells.size(); ++read) {
      const std::optional<QByteArrayView> text =
          SourceCell::Text(*cells[read].column, cells[read].ofObject ? object : record, scratch_[read]);
      if (!text) break;
      if (!changed && (read >= remembered_.size() || !SameBytes(*text, remembered_[read]))) changed = true;
      if (changed) Remember(read, *text);
    }
    if (read != remembered_.size()) {
      changed = true;
      remembered_.resize(read);
    }
    return read == cells.size();
  }

 private:
  void Remember(size_t at, QByteArrayView text) {
    if (at < remembered_.size()) remembered_[at] = text.toByteArray();
    else remembered_.push_back(text.toByteArray());
  }

  std::vector<QByteArray> remembered_;
  std::vector<QByteArray> scratch_;
};

// The period starts of one object, in order.
void StartsOf(const CardRecords& records, const CardRecords::Object& object, const History& history,
              KeptTexts& kept, std::vector<Start>& starts) {
  const QorColumn& key = records.Sums()["UK"];
  const int64_t disposal = object.disposed ? CardRecords::MonthOf(*object.disposed) : 0;
  starts.clear();
  QByteArray scratch;
  for (uint32_t record = object.first; record < object.end; ++record) {
    const std::optional<double> begins = records.Date(record);
    if (object.disposed && begins && records.Month(record) >= disposal) continue;
    bool changed = false;
    const bool readable = kept.Read(history.kept, record, object.row, changed) && begins &&
                          SourceCell::Text(key, record, scratch);
    if (changed) starts.push_back({record, begins.value_or(0), readable});
  }
}

ReconcileCheck Compare(TqorEngine& engine, const CardRecords& records, const History& history,
                       const CheckTally::Explains& explains) {
  const LoadedTable actual(engine, history.sql);
  CheckTally tally(history.check, explains);
  TableMatch match(history.table, actual, actual.AllRows(), "ID", "Obj_ID", history.columns, tally, engine.RealDigits());
  const QorColumn& key = records.Sums()["UK"];
  const QorColumn& objectKey = records.Sums()["UC"];
  KeptTexts kept(history.kept.size());
  std::vector<Start> starts;
  std::vector<Want> wants;
  for (const CardRecords::Object& object : records.Objects()) {
    StartsOf(records, object, history, kept, starts);
    starts.erase(std::remove_if(starts.begin(), starts.end(), [](const Start& start) { return !start.written; }),
                 starts.end());
    for (size_t i = 0; i < starts.size(); ++i) {
      wants.clear();
      const std::optional<QByteArrayView> id = TextOf(key, starts[i].record, match);
      const std::optional<QByteArrayView> owner = TextOf(objectKey, starts[i].record, match);
      // A record whose period cannot be written fails, and leaves no row.
      if (!id || !owner || !history.start(starts[i].record, object.row, wants, match)) continue;
      const bool last = i + 1 == starts.size();
      const double* ends = !last ? &starts[i + 1].begins : (object.disposed ? &*object.disposed : nullptr);
      wants.push_back(Want::InstantOrNull(ends));
      wants.push_back(ends != nullptr ? Want::Text(kNoDocument) : Want::Null());
      match.Queue(*id, *owner, wants);
    }
  }
  match.Finish();
  return tally.Result();
}

// The cells every period starts with: its object, beginning and document.
bool StartCells(const CardRecords& records, uint32_t record, std::vector<Want>& wants, TableMatch& match) {
  const std::optional<QByteArrayView> owner = TextOf(records.Sums()["UC"], record, match);
  const std::optional<double> begins = records.Date(record);
  if (!owner || !begins) return false;
  wants.push_back(Want::Text(*owner));
  wants.push_back(Want::Instant(*begins));
  wants.push_back(Want::Text(kNoDocument));
  return true;
}

}  // namespace

ReconcileCheck HistoryPeriods::Locations(TqorEngine& engine, const CardRecords& records,
                                         const CheckTally::Explains& explains) {
  const LoadedTable& sums = records.Sums();
  const QorColumn& number = records.Register()["OwnNum"];
  const std::vector<const QorColumn*> texts{&sums["Dep"], &sums["Fioid"], &sums["Bal"]};
  History history{
      QStringLiteral("BF_W"),
      QStringLiteral("периоды местонахождения BF_W: каждое изменение инвентарного номера, подразделения, лица или "
                     "счета в BASFSUM, все поля"),
      QStringLiteral("SELECT ID, Obj_ID, Date_begin, Doc_begin, Obj_Num, Depo_ID, Pers_ID, Acc_ID, Date_end, Doc_end "
                     "FROM BF_W"),
      {"Obj_ID", "Date_begin", "Doc_begin", "Obj_Num", "Depo_ID", "Pers_ID", "Acc_ID", "Date_end", "Doc_end"},
      {{&sums["UC"], false}, {&number, true}, {texts[0], false}, {texts[1], false}, {texts[2], false}},
      [&](uint32_t record, uint32_t object, std::vector<Want>& wants, TableMatch& match) {
        if (!StartCells(records, record, wants, match)) return false;
        const std::optional<QByteArrayView> inventory = TextOf(number, object, match);
        if (!inventory) return false;
        wants.push_back(Want::Text(*inventory));
        for (const QorColumn* column : texts) {
          const std::optional<QByteArrayView> text = TextOf(*column, record, match);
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
bool NormCells(const CardRecords& records, uint32_t record, std::vector<Want>& wants, TableMatch& match) {
  const std::optional<QByteArrayView> code = TextOf(records.Sums()["NACode"], record, match);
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
  const std::optional<QByteArrayView> longCode = TextOf(norms["SCipher"], *norm, match);
  const std::optional<double> value = SourceCell::Float(norms["WValue"], *norm);
  if (!longCode || !value) return false;
  if (IsLongCode(*longCode)) {
    wants.push_back(Want::Text(*longCode));
    wants.push_back(!norms["WValue"].IsNull(*norm) && *value > 0 ? Want::Real(1200 / *value) : Want::Null());
    wants.push_back(Want::Text("c"));
    return true;
  }
  const std::optional<QByteArrayView> shortCode = TextOf(norms["WCipher"], *norm, match);
  const std::optional<QByteArrayView> type = TextOf(norms["WType"], *norm, match);
  if (!shortCode || !type) return false;
  wants.push_back(Want::Text(*shortCode));
  wants.push_back(Want::Real(*value));
  wants.push_back(Want::Text(*type == "1" ? "d" : "t"));
  return true;
}

}  // namespace

ReconcileCheck HistoryPeriods::Norms(TqorEngine& engine, const CardRecords& records,
                                     const CheckTally::Explains& explains) {
  History history{
      QStringLiteral("BF_H"),
      QStringLiteral("периоды норм BF_H: каждое изменение нормы в BASFSUM, с кодом, типом и значением нормы из "
                     "INFONA, все поля"),
      QStringLiteral("SELECT ID, Obj_ID, Date_begin, Doc_begin, Norm_ID, Norm_Code, Norm, Norm_Type, Date_end, "
                     "Doc_end FROM BF_H"),
      {"Obj_ID", "Date_begin", "Doc_begin", "Norm_ID", "Norm_Code", "Norm", "Norm_Type", "Date_end", "Doc_end"},
      {{&records.Sums()["UC"], false}, {&records.Sums()["NACode"], false}},
      [&](uint32_t record, uint32_t, std::vector<Want>& wants, TableMatch& match) {
        return StartCells(records, record, wants, match) && NormCells(records, record, wants, match);
      }};
  return Compare(engine, records, history, explains);
}
