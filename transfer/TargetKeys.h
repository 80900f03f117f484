#pragma once

#include <QStringList>

class TqorEngine;

// The new tables a command writes are stored into row by row by their key;
// a table whose key can hold a value twice would take a row twice, or
// change two rows where one was meant, without a word. Before anything is
// written, every target of the chosen runs is checked for a primary key or
// unique index on its key: BF_O, BF_W, BF_H and BF_S on ID, BF_Norm on
// book_ID and ID. Gives one line per problem, in words for the user; empty
// when every target is sound.
QStringList TargetKeyProblems(TqorEngine& engine, bool reference, bool cardFile);

// The new tables the chosen runs write, in the order they write them.
QStringList TargetTablesOf(bool reference, bool cardFile);
