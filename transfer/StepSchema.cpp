#include "transfer/StepSchema.h"

#include "transfer/Kormilsql2.h"

const std::vector<StepSchema>& StepSchemas() {
  static const std::vector<StepSchema> steps = {
      {TransferRun::Reference, TransferStep::Objects, &CkormilSQLStr::ObjectsSql, QStringLiteral("BF_O"),
       {"ID", "Obj_Name", "Owner", "FabNum", "MadeY", "ND_Inp", "DD_Inp", "ND_Out", "DD_Out"}},
      {TransferRun::Reference, TransferStep::Norms, &CkormilSQLStr::NormsSql, QStringLiteral("BF_Norm"),
       {"book_ID", "ID", "norm_Index", "norm_Level", "Name", "Norm_Code", "Norm_Type", "Norm"},
       QStringLiteral("book_ID"), QStringLiteral("i")},
      {TransferRun::Reference, TransferStep::Classification, &CkormilSQLStr::ClassificationSql,
       QStringLiteral("BF_Norm"),
       {"book_ID", "ID", "norm_Level", "norm_Index", "Name", "Norm_Code", "use_Min", "use_Max", "Comment",
        "Norm_Type"},
       QStringLiteral("book_ID"), QStringLiteral("c")},
      {TransferRun::CardFile, TransferStep::Locations, &CkormilSQLStr::LocationsSql, QStringLiteral("BF_W"),
       {"ID", "Obj_ID", "Date_begin", "Doc_begin", "Obj_Num", "Depo_ID", "Pers_ID", "Acc_ID", "Doc_end", "Date_end"}},
      {TransferRun::CardFile, TransferStep::NormHistory, &CkormilSQLStr::NormHistorySql, QStringLiteral("BF_H"),
       {"ID", "Obj_ID", "Date_begin", "Doc_begin", "Norm_ID", "Norm_Code", "Norm", "Norm_Type", "Doc_end",
        "Date_end"}},
      {TransferRun::CardFile, TransferStep::Balances, &CkormilSQLStr::BalancesSql, QStringLiteral("BF_S"),
       {"ID", "Obj_ID", "Date_S", "Cost_begin", "SumT_begin", "SumM", "Cost_end", "SumT_end", "rec_Lock", "ACost"}},
  };
  return steps;
}

const StepSchema& StepSchemaOf(TransferStep step) {
  for (const StepSchema& schema : StepSchemas())
    if (schema.step == step) return schema;
  return StepSchemas().front();  // every step has its schema
}
