// The classification: class groups, groups, subgroups and codes become a
// pre-ordered tree of BF_Norm entries of book "c".
#include "transfer/TransferHost.h"
#include "data/qor/TqorTable.h"
#include "transfer/Kormilc2.h"

// Each source row carries the keys of its group levels along with its code, so an upper entry is
// added only when its key changes from the row before. This relies on rows of the same group,
// subgroup and so on standing together: a key that returns after another one is added again.
bool CkormilCommander::TransferClassification(TransferHost& host) {
  const TransferTables tables{TransferStep::Classification, QString()};
  return RunTableTransfer(host, tables, [&] {
    int32_t position = 1;
    // A start value meant to differ from any real key, so that the first row makes an entry at
    // each level, even where its key is empty.
    const QString none(10, QLatin1Char('X'));
    QString level1 = none, level2 = none, level3 = none;
    QString level3Key;  // ID of the latest subgroup entry written
    // A level gets an entry when its source key differs from the one that
    // made the last entry of that level. False when the entry failed.
    const auto level = [&](const char* keyField, QString& remembered, const std::function<bool()>& add,
                           const char* failure) {
      const QString key = host.SourceTable().FieldByName(keyField).AsString();
      if (key == remembered) return true;
      if (!add()) {
        Error = teRecord;
        Log(host, QString::fromUtf8(failure));
        LogSourceRecordError(host);
        return false;
      }
      // Reached only after success. After a failure the key and the position stay as they were, so
      // the next row with the same key tries the entry again.
      remembered = key;
      ++position;
      return true;
    };
    // Levels go from the outermost in, and the || stops at the first failure, so nothing is added
    // beneath an entry that could not be written.
    WalkSource(host, [&] {
      if (!level("Level1_ID", level1, [&] { return AddClassLevel1(host.SourceTable(), host.TargetTable(), position); },
                 "добавить 1 уровень :") ||
          !level("Level2_ID", level2, [&] { return AddClassLevel2(host.SourceTable(), host.TargetTable(), position); },
                 "добавить 2 уровень :") ||
          !level("Level3_ID", level3, [&] { return AddClassLevel3(host.SourceTable(), host.TargetTable(), level3Key, position); },
                 "добавить 3 уровень :"))
        return !host.StopOnError();  // the rest of this row is skipped
      // Codes have no key check: every row that gets this far adds one.
      if (!AddClassLevel4(host.SourceTable(), host.TargetTable(), level3Key)) {
        Error = teRecord;
        Log(host, QStringLiteral("перенос (4 уровень) :"));
        LogSourceRecordError(host);
        if (host.StopOnError()) return false;
      }
      // Codes store no position of their own but leave gaps in norm_Index. If the first row makes
      // entries 1, 2 and 3, its code uses up 4, a second code of that subgroup 5, and the next
      // subgroup gets 6.
      ++position;  // a code consumes a position, written or not
      return true;
    });
  });
}

namespace {

// The fields every classification entry starts with, in their order.
void SetEntryHead(TqorTable& target, const QString& id, int32_t level, int32_t index, const QString& name) {
  // The target must already be in a newly appended record; the callers add their own fields after
  // these and then post.
  target.FieldByName("book_ID").SetAsString(QStringLiteral("c"));
  target.FieldByName("ID").SetAsString(id);
  target.FieldByName("norm_Level").SetAsInteger(level);
  target.FieldByName("norm_Index").SetAsInteger(index);
  target.FieldByName("Name").SetAsString(name);
}

}  // namespace

// Keeps the source key as the entry's ID, unlike the next two levels.
bool CkormilCommander::AddClassLevel1(TqorTable& source, TqorTable& target, int32_t position) {
  return Guarded(target, [&] {
    target.Append();
    SetEntryHead(target, source.FieldByName("Level1_ID").AsString(), 1, position,
                 source.FieldByName("Name1").AsString());
    target.FieldByName("Norm_Code").SetAsString(source.FieldByName("GNumber").AsString());
    target.FieldByName("use_Min").SetAsInteger(source.FieldByName("GMinPeriod").AsInteger());
    target.FieldByName("use_Max").SetAsInteger(source.FieldByName("GMaxPeriod").AsInteger());
    target.Post();
  });
}

// The entry gets a newly made ID; Level2_ID serves only to notice the change of group and is not
// stored.
bool CkormilCommander::AddClassLevel2(TqorTable& source, TqorTable& target, int32_t position) {
  return Guarded(target, [&] {
    target.Append();
    SetEntryHead(target, UniCod.GetCode(), 2, position, source.FieldByName("Name2").AsString());
    target.Post();
  });
}

bool CkormilCommander::AddClassLevel3(TqorTable& source, TqorTable& target, QString& level3Key, int32_t position) {
  QString posted;
  const bool ok = Guarded(target, [&] {
    target.Append();
    SetEntryHead(target, UniCod.GetCode(), 3, position, source.FieldByName("Name3").AsString());
    target.FieldByName("Comment").SetAsString(source.FieldByName("Comment").AsString());
    target.Post();
    posted = target.FieldByName("ID").AsString();
  });
  // Handed out only once the record is posted, so a failed entry never replaces the key that codes
  // are filed under.
  if (ok) level3Key = posted;
  return ok;
}

bool CkormilCommander::AddClassLevel4(TqorTable& source, TqorTable& target, QString level3Key) {
  return Guarded(target, [&] {
    target.Append();
    // A code has -1 for both level and index, and its Name holds the ID of its subgroup's entry
    // instead of a name: that is its only link to the tree.
    SetEntryHead(target, source.FieldByName("Level4_ID").AsString(), -1, -1, level3Key);
    target.FieldByName("Norm_Code").SetAsString(source.FieldByName("Code").AsString());
    target.FieldByName("Norm_Type").SetAsString(QStringLiteral("c"));
    target.Post();
  });
}
