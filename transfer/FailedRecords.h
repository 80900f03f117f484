#pragma once

#include <QByteArray>
#include <QSet>

// The records a command's transfers reported as failed ("запись N - ошибка
// переноса" in the protocol), by what they belong to: the object of an
// object or card record, the norm of a norm entry, and whether an entry of
// the classification failed (a failed entry moves the places of all after it).
struct FailedRecords {
  QSet<QByteArray> objects;  // keys of objects, UTF-8
  QSet<QByteArray> norms;    // NACode of norm entries, UTF-8
  bool classification = false;

  bool Any() const { return !objects.isEmpty() || !norms.isEmpty() || classification; }
};
