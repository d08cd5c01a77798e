// What the service host shares between its running side and its query side: the state file
// and the unit template.
// Thread: any.
#pragma once

#include "platform/Text.h"

namespace platform::internal {

// Replaces the service's state file with the state and this process's id; for the stopped state
// with exitStatus and no id. Raises EWin32Error.
void WriteServiceState(const AnsiString& name, int state, int exitStatus);

// The unit template of resources/TaldoDownloadService.service.in (compiled in).
extern const char kServiceUnitTemplate[];

}  // namespace platform::internal
