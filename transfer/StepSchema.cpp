/*
 * Keeps the single list of the six table steps and finds a step's entry in it. SchemaProblems
 * reads the source queries and target columns from this list, TargetsOf the targets and keys, and
 * StepCaptionOf the captions. List order matters to them: problems and target tables come out in
 * it, and for a target shared by two steps TargetsOf takes the key from the first.
 */
#include "transfer/StepSchema.h"

#include "transfer/Kormilsql2.h"

const std::vector<StepSchema>& StepSchemas() {
  // Built once, on the first call, and never changed, so references into it stay valid while the
  // program runs. The values are positional and must follow the field order of StepSchema. Steps
  // that write their target whole leave off the last two, which stay empty; for BF_Norm they make
  // the checked key book_ID with ID instead of ID alone. Norms and NormHistory share a caption, so
  // only the report key or the step value tells them apart.
  static const std::vector<StepSchema> steps = {
      {TransferRun::Reference, TransferStep::Objects, QStringLiteral("Объекты"), QStringLiteral("objects"),
       &CkormilSQLStr::ObjectsSql, QStringLiteral("UC"), QStringLiteral("BF_O"), &CkormilSQLStr::ObjectsTargetSql,
       QStringLiteral("ID"), {"ID", "Obj_Name", "Owner", "FabNum", "MadeY", "ND_Inp", "DD_Inp", "ND_Out", "DD_Out"}},
      {TransferRun::Reference, TransferStep::Norms, QStringLiteral("Нормы амортизации"), QStringLiteral("norms"),
       &CkormilSQLStr::NormsSql, QStringLiteral("GIndex"), QStringLiteral("BF_Norm"), &CkormilSQLStr::NormsTargetSql,
       QStringLiteral("ID"), {"book_ID", "ID", "norm_Index", "norm_Level", "Name", "Norm_Code", "Norm_Type", "Norm"},
       QStringLiteral("book_ID"), QStringLiteral("i")},
      {TransferRun::Reference, TransferStep::Classification, QStringLiteral("Классификация"),
       QStringLiteral("classification"), &CkormilSQLStr::ClassificationSql, QStringLiteral("GNumber;GName;SName;Code"),
       QStringLiteral("BF_Norm"), &CkormilSQLStr::NormsTargetSql, QStringLiteral("ID"),
       {"book_ID", "ID", "norm_Level", "norm_Index", "Name", "Norm_Code", "use_Min", "use_Max", "Comment",
        "Norm_Type"},
       QStringLiteral("book_ID"), QStringLiteral("c")},
      {TransferRun::CardFile, TransferStep::Locations, QStringLiteral("Местонахождение"), QStringLiteral("locations"),
       &CkormilSQLStr::LocationsSql, QStringLiteral("UC;Dch"), QStringLiteral("BF_W"),
       &CkormilSQLStr::LocationsTargetSql, QStringLiteral("ID"),
       {"ID", "Obj_ID", "Date_begin", "Doc_begin", "Obj_Num", "Depo_ID", "Pers_ID", "Acc_ID", "Doc_end", "Date_end"}},
      {TransferRun::CardFile, TransferStep::NormHistory, QStringLiteral("Нормы амортизации"),
       QStringLiteral("normHistory"), &CkormilSQLStr::NormHistorySql, QStringLiteral("UC;Dch"), QStringLiteral("BF_H"),
       &CkormilSQLStr::NormHistoryTargetSql, QStringLiteral("ID"),
       {"ID", "Obj_ID", "Date_begin", "Doc_begin", "Norm_ID", "Norm_Code", "Norm", "Norm_Type", "Doc_end",
        "Date_end"}},
      {TransferRun::CardFile, TransferStep::Balances, QStringLiteral("Сальдо денежных средств"),
       QStringLiteral("balances"), &CkormilSQLStr::BalancesSql, QStringLiteral("UC;Dch"), QStringLiteral("BF_S"),
       &CkormilSQLStr::BalancesTargetSql, QStringLiteral("ID"),
       {"ID", "Obj_ID", "Date_S", "Cost_begin", "SumT_begin", "SumM", "Cost_end", "SumT_end", "rec_Lock", "ACost"}},
  };
  return steps;
}

// Matches on the step value, not on its position in the list.
const StepSchema& StepSchemaOf(TransferStep step) {
  for (const StepSchema& schema : StepSchemas())
    if (schema.step == step) return schema;
  return StepSchemas().front();  // every step has its schema
}
