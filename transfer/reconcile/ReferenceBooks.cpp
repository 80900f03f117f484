/*
 * Works out from the old tables which rows BF_O and BF_Norm should hold and compares them with the
 * rows they do hold. Objects and Norms load whole tables; each source row that can be read becomes
 * a list of Want values, in the order of the compared columns, and goes to a TableMatch through
 * Expect. Finish is called after the last Expect, and the tally's Result is taken after that. The
 * norm list and the tree are numbered by counters along a sorted walk, so the sort columns and the
 * points where a counter moves decide what is expected.
 */
#include "transfer/reconcile/ReferenceBooks.h"

#include "data/store/QorColumn.h"
#include "data/qor/TqorEngine.h"
#include "transfer/reconcile/LoadedTable.h"
#include "transfer/reconcile/SourceCell.h"
#include "transfer/reconcile/TableMatch.h"

#include <QString>

#include <algorithm>
#include <deque>
#include <optional>

namespace {

// The value the last-entered keys start from. An empty text would not do: SourceCell::Text reads a
// null key as empty, and such a key on the first row would pass for one already entered.
const QByteArray kUnseen = QByteArrayLiteral("XXXXXXXXXX");

// The rows of a source in the order the table components walk it: by the
// columns given, each as they order its values, then as read.
std::vector<uint32_t> Walked(const LoadedTable& table, const std::vector<const char*>& order) {
  std::vector<const QorColumn*> columns;
  for (const char* name : order) columns.push_back(&table[name]);
  std::vector<uint32_t> rows = table.AllRows();
  // The sort is stable, so rows equal in all the columns given keep the order of AllRows.
  // Positions are counted along this walk, and a different order of equal rows would shift them.
  std::stable_sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
    // The first column in which the two rows differ decides, so the later names in the list only
    // break ties of the earlier ones.
    for (const QorColumn* column : columns)
      if (const int c = column->Compare(a, b)) return c < 0;
    return false;
  });
  return rows;
}

// Texts read from a source row, kept until the row is compared.
class Reader {
 public:
  Reader(const LoadedTable& table, uint32_t row) : table_(table), row_(row) {}
  std::optional<QByteArrayView> Text(const char* column) {
    // Each call takes a slot of its own, since SourceCell::Text may write the text there and
    // return a view of it; a shared slot would be overwritten by the next column read.
    texts_.emplace_back();
    return SourceCell::Text(table_[column], row_, texts_.back());
  }
  QByteArrayView Keep(QByteArray text) {
    texts_.push_back(std::move(text));
    return texts_.back();
  }
  // Needed beside the reading methods, which give a null as an empty text or as zero.
  bool IsNull(const char* column) const { return table_[column].IsNull(row_); }
  std::optional<qint64> Integer(const char* column) const { return SourceCell::Integer(table_[column], row_); }
  std::optional<double> Float(const char* column) const { return SourceCell::Float(table_[column], row_); }
  std::optional<double> DateTime(const char* column) const { return SourceCell::DateTime(table_[column], row_); }

 private:
  const LoadedTable& table_;
  uint32_t row_;
  // A deque does not move its elements when one is added at the end, so the views given out by
  // Text and Keep stay good while the Reader and its table live.
  std::deque<QByteArray> texts_;
};

// The wants of one object's BF_O row; false when a value cannot be read.
bool ObjectWants(Reader& object, std::vector<Want>& wants) {
  // The wants are added in the order in which Objects lists the columns of BF_O, from Obj_Name to
  // DD_Out; a column moved in one place must be moved in the other.
  const auto name = object.Text("FName");
  if (!name) return false;
  wants.push_back(Want::Text(*name));
  const std::optional<qint64> owner = object.Integer("Owner");
  if (!owner) return false;
  wants.push_back(Want::Integer(*owner));
  for (const char* text : {"FabNum", "MadeY", "NDInp"}) {
    const auto value = object.Text(text);
    if (!value) return false;
    wants.push_back(Want::Text(*value));
  }
  const std::optional<double> entered = object.DateTime("DDInp");
  const auto leaves = object.Text("NDOut");
  const std::optional<double> left = object.DateTime("DDOut");
  if (!entered || !leaves || !left) return false;
  // DateTime reads a null as 0.0, so the null is asked for separately; otherwise a missing date
  // would be expected as the instant 0.
  wants.push_back(object.IsNull("DDInp") ? Want::Null() : Want::Instant(*entered));
  wants.push_back(Want::Text(*leaves));
  wants.push_back(object.IsNull("DDOut") ? Want::Null() : Want::Instant(*left));
  return true;
}

// Removes blanks and control characters (codes up to 32) from both ends.
QByteArray TrimControls(QByteArrayView utf8) {
  // Works on decoded characters, not on bytes. A tab, a blank, "A 5" and a line feed give "A 5":
  // the inner blank stays, and so does a no-break space at an end, its code being 160.
  const QString text = QString::fromUtf8(utf8);
  qsizetype first = 0, last = text.size();
  while (first < last && text[first].unicode() <= 32) ++first;
  while (last > first && text[last - 1].unicode() <= 32) --last;
  // For a text made only of such characters first has reached last, and the result is empty.
  return text.mid(first, last - first).toUtf8();
}

// The norm list's entries, each at its place in the list.
void CompareNorms(TqorEngine& engine, const LoadedTable& book, const std::vector<uint32_t>& rows, CheckTally& tally) {
  // The inner join gives no row for an INFONAG entry whose NACode is not in INFONA, so that entry
  // takes no place in the numbering below.
  const LoadedTable list(engine, QStringLiteral("SELECT G.GName, N.WType, N.WValue, N.WCipher, G.GLevel, G.GIndex, "
                                                "N.SCipher, N.Years, N.NACode FROM INFONAG AS G INNER JOIN INFONA AS N "
                                                "ON G.NACode = N.NACode"));
  TableMatch match(QStringLiteral("BF_Norm i"), book, rows, "ID", "ID",
                   {"book_ID", "norm_Index", "norm_Level", "Name", "Norm_Code", "Norm_Type", "Norm", "use_Min",
                    "use_Max", "Comment"},
                   tally, engine.RealDigits());
  const std::vector<uint32_t> walked =
      Walked(list, {"GIndex", "GName", "WType", "WValue", "WCipher", "GLevel", "SCipher", "Years", "NACode"});
  qint64 position = 0;
  std::vector<Want> wants;
  for (const uint32_t row : walked) {
    ++position;  // a place in the list, whether its entry is written or not
    Reader entry(list, row);
    const auto code = entry.Text("NACode");
    const auto name = entry.Text("GName");
    const auto cipher = entry.Text("WCipher");
    const auto type = entry.Text("WType");
    const std::optional<qint64> level = entry.Integer("GLevel");
    const std::optional<double> value = entry.Float("WValue");
    // An entry that cannot be read is not expected, but its place stays used: if the second of
    // three is unreadable, the third is still expected at norm_Index 3.
    if (!code || !name || !cipher || !type || !level || !value) continue;
    // Follows the column list given to the match. Norm_Type is "d" for a WType of exactly "1" and
    // "t" for any other, a null included.
    wants = {Want::Text("i"),
             Want::Integer(position),
             Want::Integer(*level),
             Want::Text(entry.Keep(TrimControls(*name))),
             Want::Text(*cipher),
             Want::Text(*type == "1" ? "d" : "t"),
             Want::Real(*value),
             Want::Null(),
             Want::Null(),
             Want::Null()};
    match.Expect(*code, *code, wants);
  }
  match.Finish();
}

// The columns of a classification entry, in the order they are compared.
const std::vector<const char*> kEntryColumns{"book_ID", "ID", "norm_Level", "norm_Index", "Name", "Norm_Code",
                                             "Norm_Type", "Norm", "use_Min", "use_Max", "Comment"};

// The classification's tree: levels 1 to 3 found by their position, codes
// by their key.
class Tree {
 public:
  Tree(const LoadedTable& book, const std::vector<uint32_t>& rows, CheckTally& tally, int realDigits)
      : book_(book), levels_(Split(book, rows, true)), codes_(Split(book, rows, false)),
        byPlace_(QStringLiteral("BF_Norm c"), book, levels_, "norm_Index", "norm_Index", kEntryColumns, tally, realDigits),
        byKey_(QStringLiteral("BF_Norm c"), book, codes_, "ID", "ID", kEntryColumns, tally, realDigits) {}

  // An entry of level 1 to 3 at the position; gives the key the table
  // holds for it.
  std::optional<QByteArray> Entry(qint64 position, std::vector<Want>& wants) {
    // Expect is given its keys as text, so position 12 is looked up as "12" in norm_Index.
    const QByteArray place = QByteArray::number(position);
    const std::optional<uint32_t> row = byPlace_.Expect(place, place, wants);
    if (!row || book_["ID"].IsNull(*row)) return std::nullopt;
    // The key comes from the new table, not from the old ones: the migration makes the subgroup
    // keys itself, and the codes below must name the key that is really there.
    return book_["ID"].TextFormAt(*row);
  }
  void Code(QByteArrayView key, std::vector<Want>& wants) { byKey_.Expect(key, key, wants); }
  void Finish() {
    byPlace_.Finish();
    byKey_.Finish();
  }

 private:
  // Called once with each flag, it puts every row into exactly one of the two lists. Level 2 goes
  // to the levels; -1, 0, a null or an unreadable level goes to the codes, so a row with a wrong
  // level is still part of one of the matches.
  static std::vector<uint32_t> Split(const LoadedTable& book, const std::vector<uint32_t>& rows, bool levels) {
    const QorColumn& level = book["norm_Level"];
    std::vector<uint32_t> part;
    for (const uint32_t row : rows) {
      const std::optional<qint64> value = level.IsNull(row) ? std::nullopt : SourceCell::Integer(level, row);
      const bool tree = value && *value >= 1 && *value <= 3;
      if (tree == levels) part.push_back(row);
    }
    return part;
  }

  const LoadedTable& book_;
  // Must stay declared before the matches, which are built from these lists: members are
  // initialised in the order of their declaration, whatever the constructor's list says.
  std::vector<uint32_t> levels_, codes_;
  TableMatch byPlace_, byKey_;
};

void CompareTree(TqorEngine& engine, const LoadedTable& book, const std::vector<uint32_t>& rows, CheckTally& tally) {
  // One row per code, with its subgroup, group and class repeated beside it. The joins are inner,
  // so a subgroup without codes gives no row, and no entry is expected for it.
  const LoadedTable source(
      engine, QStringLiteral("SELECT CG.GNumber, CG.GName AS Name1, CG.GMinPeriod, CG.GMaxPeriod, G.GName AS Name2, "
                             "CS.SName AS Name3, CS.Comment, C.Code, CG.CGCode AS Level1_ID, G.New_ID AS Level2_ID, "
                             "CS.CSCode AS Level3_ID, C.ID AS Level4_ID FROM Codes AS C INNER JOIN ((Classgroups AS CG "
                             "INNER JOIN Groups AS G ON CG.CGCode = G.CGCode) INNER JOIN Classsubgroups AS CS ON "
                             "G.New_ID = CS.GroupID) ON C.Code_ID = CS.CSCode"));
  Tree tree(book, rows, tally, engine.RealDigits());
  // The order matters beyond the numbering: an entry is made whenever a key differs from the last
  // one entered, so a class met again after another class would be entered a second time.
  const std::vector<uint32_t> walked =
      Walked(source, {"GNumber", "Name1", "GMinPeriod", "GMaxPeriod", "Name2", "Name3", "Comment", "Code", "Level1_ID",
                      "Level2_ID", "Level3_ID", "Level4_ID"});
  // The key each level was last entered with, and the subgroup's entry
  // codes are listed under.
  QByteArray classKey = kUnseen, groupKey = kUnseen, subgroupKey = kUnseen;
  std::optional<QByteArray> subgroup;
  qint64 subgroupPlace = 0;
  // The next free position. A class, its group and its subgroup take 1, 2 and 3, two codes take 4
  // and 5, and the next subgroup is expected at 6.
  qint64 position = 1;
  std::vector<Want> wants;
  const Want made = Want::AnyText(QStringLiteral("ключ, созданный переносом"));
  for (const uint32_t row : walked) {
    Reader code(source, row);
    const auto key1 = code.Text("Level1_ID"), key2 = code.Text("Level2_ID"), key3 = code.Text("Level3_ID");
    const auto key4 = code.Text("Level4_ID");
    // Left before the counter moves, so a row with an unreadable key takes no position, unlike a
    // row whose Code alone is unreadable.
    if (!key1 || !key2 || !key3 || !key4) continue;
    if (*key1 != classKey) {
      const auto name = code.Text("Name1"), number = code.Text("GNumber");
      const auto least = code.Integer("GMinPeriod"), most = code.Integer("GMaxPeriod");
      // classKey is left as it was, so the next row of this class tries to enter it again; no
      // position has been used.
      if (!name || !number || !least || !most) continue;
      wants = {Want::Text("c"), Want::Text(*key1), Want::Integer(1), Want::Integer(position), Want::Text(*name),
               Want::Text(*number), Want::Null(), Want::Null(), Want::Integer(*least), Want::Integer(*most),
               Want::Null()};
      tree.Entry(position++, wants);
      classKey = key1->toByteArray();
    }
    if (*key2 != groupKey) {
      const auto name = code.Text("Name2");
      // A class entered just above keeps its position; only the group and what lies under it on
      // this row are passed over.
      if (!name) continue;
      wants = {Want::Text("c"), made, Want::Integer(2), Want::Integer(position), Want::Text(*name), Want::Null(),
               Want::Null(), Want::Null(), Want::Null(), Want::Null(), Want::Null()};
      tree.Entry(position++, wants);
      groupKey = key2->toByteArray();
    }
    if (*key3 != subgroupKey) {
      const auto name = code.Text("Name3"), comment = code.Text("Comment");
      if (!name || !comment) continue;
      wants = {Want::Text("c"), made, Want::Integer(3), Want::Integer(position), Want::Text(*name), Want::Null(),
               Want::Null(), Want::Null(), Want::Null(), Want::Null(), Want::Text(*comment)};
      // Noted before the counter moves on, to name the subgroup if its key is not found.
      subgroupPlace = position;
      subgroup = tree.Entry(position++, wants);
      subgroupKey = key3->toByteArray();
    }
    const auto number = code.Text("Code");
    ++position;  // a code takes a position, though it is not written down
    if (!number) continue;
    const QByteArray parent = subgroup.value_or(QByteArray());
    const QString missing = QStringLiteral("ключ подгруппы №%1").arg(subgroupPlace);
    // A code has no place of its own in the table: level and index are both -1, and Name holds its
    // subgroup's key. When Entry gave no key, the want is Nothing with a text naming the position,
    // such as "ключ подгруппы №3".
    wants = {Want::Text("c"), Want::Text(*key4), Want::Integer(-1), Want::Integer(-1),
             subgroup ? Want::Text(parent) : Want::Nothing(missing),
             Want::Text(*number), Want::Text("c"), Want::Null(), Want::Null(), Want::Null(), Want::Null()};
    tree.Code(*key4, wants);
  }
  tree.Finish();
}

}  // namespace

ReconcileCheck ReferenceBooks::Objects(TqorEngine& engine, bool skipRetired, const CheckTally::Explains& explains) {
  const LoadedTable source(engine, QStringLiteral("SELECT UC, FName, Owner, FabNum, MadeY, NDInp, DDInp, NDOut, DDOut "
                                                  "FROM BASFUND"));
  const LoadedTable target(engine, QStringLiteral("SELECT ID, Obj_Name, Owner, FabNum, MadeY, ND_Inp, DD_Inp, ND_Out, "
                                                  "DD_Out FROM BF_O"));
  CheckTally tally(skipRetired ? QStringLiteral("объекты BF_O: каждый объект BASFUND, кроме выбывших, все поля")
                               : QStringLiteral("объекты BF_O: каждый объект BASFUND, все поля"),
                   explains);
  TableMatch match(QStringLiteral("BF_O"), target, target.AllRows(), "ID", "ID",
                   {"Obj_Name", "Owner", "FabNum", "MadeY", "ND_Inp", "DD_Inp", "ND_Out", "DD_Out"}, tally,
                   engine.RealDigits());
  std::vector<Want> wants;
  for (uint32_t row = 0; row < source.Rows(); ++row) {
    // Any DDOut at all makes an object disposed here, even one that could not be read as a date,
    // as only null is tested.
    if (skipRetired && !source["DDOut"].IsNull(row)) continue;
    Reader object(source, row);
    const auto key = object.Text("UC");
    // ObjectWants appends and may stop halfway, so what an unreadable row left behind is cleared
    // before the next one.
    wants.clear();
    if (!key || !ObjectWants(object, wants)) continue;  // the record fails
    match.Expect(*key, *key, wants);
  }
  match.Finish();
  return tally.Result();
}

ReferenceBooks::NormChecks ReferenceBooks::Norms(TqorEngine& engine, const CheckTally::Explains& norms,
                                                 const CheckTally::Explains& tree) {
  const LoadedTable book(engine, QStringLiteral("SELECT book_ID, ID, norm_Index, norm_Level, Name, Norm_Code, "
                                                "Norm_Type, Norm, use_Min, use_Max, Comment FROM BF_Norm"));
  // The migration writes books "i" and "c" alone; rows of any other book
  // are not its own, and a replacing run keeps them, so they are not
  // compared. A row it wrote with a wrong book shows as missing from its own.
  std::vector<uint32_t> listed, classified;
  const QorColumn& books = book["book_ID"];
  for (uint32_t row = 0; row < book.Rows(); ++row) {
    if (books.IsNull(row)) continue;
    const QByteArray name = books.TextFormAt(row);
    if (name == "i") listed.push_back(row);
    else if (name == "c") classified.push_back(row);
  }
  CheckTally normTally(QStringLiteral("нормы BF_Norm (книга «i»): каждая запись INFONAG с нормой из INFONA на своем "
                                      "месте списка, все поля"),
                       norms);
  // Each comparison gets the rows of its own book only. Both number their entries from 1, so mixed
  // rows would meet under the same norm_Index.
  CompareNorms(engine, book, listed, normTally);
  CheckTally treeTally(QStringLiteral("классификация BF_Norm (книга «c»): дерево классов, групп, подгрупп и кодов, "
                                      "порядок, названия, коды, сроки, все поля"),
                       tree);
  CompareTree(engine, book, classified, treeTally);
  return {normTally.Result(), treeTally.Result()};
}
