// The archive period that a terminal row asks for (ArchivAktivieren): the dates the loader sends
// with the archive command and the data medium writes into the archive file.
// Errors: what reading the fields raises. Thread: the thread that owns the table.
#pragma once

#include "platform/DateTime.h"

namespace platform {
class MemTable;
}

// From the current row: from := ArchivAktivierenDateFrom, 0.0 (the open start) when it is Null
// or not above 0.0; to := ArchivAktivierenDateTo, 9999-12-31 (the open end) when it is Null or
// not above 0.0.
void ArchivePeriodOfRow(const platform::MemTable& row, TDateTime& from, TDateTime& to);
