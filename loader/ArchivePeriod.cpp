#include "loader/ArchivePeriod.h"

#include "platform/MemTable.h"

void ArchivePeriodOfRow(const platform::MemTable& row, TDateTime& from, TDateTime& to) {
    from = 0.0;
    to = EncodeDate(9999, 12, 31);
    const platform::Field& dateFrom = row.FieldByName("ArchivAktivierenDateFrom");
    const platform::Field& dateTo = row.FieldByName("ArchivAktivierenDateTo");
    if (!dateFrom.IsNull() && dateFrom.AsDateTime() > 0.0) from = dateFrom.AsDateTime();
    if (!dateTo.IsNull() && dateTo.AsDateTime() > 0.0) to = dateTo.AsDateTime();
}
