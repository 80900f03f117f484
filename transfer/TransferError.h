#pragma once

#include <QString>

#include <cstdint>

// The outcome code of a command's transfers. It starts at teNoError and is
// only ever raised; every transfer, run and the command decide from it.
enum TransferError : int32_t {
  teNoError = 0,
  teSourceOpen = 1,
  teTargetOpen = 2,
  teRecord = 3,
  teApply = 4,
  teStopped = 5,  // the user stopped the command
};

// The message of an outcome code; "Unknown error" for any other value.
QString TransferErrorText(int32_t error);
// The same in the middle of a sentence, after a colon: from a small letter.
QString TransferErrorClause(int32_t error);
