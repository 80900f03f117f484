#pragma once

#include <QString>

struct CommandOutcome;

// How a command that ran its transfers ended, in one sentence for the line
// under the window's gauge: the rows each new table took, the command's own
// time and the reconciliation's verdict ("Перенесено: BF_O 200, BF_S 10 642
// строки за 1,2 с; сверка: все проверки выполнены (12 из 12)"). A dry run,
// a run undone and a run stopped say so first. Empty for a command that did
// not get as far as its transfers.
QString OutcomeSentence(const CommandOutcome& outcome);
