// The upload jobs that the dialogue runs under LoaderMutex besides the commissioning (which is
// public: CommissionTerminal).
// Thread: the loader thread that runs the dialogue, holding LoaderMutex.
#pragma once

#include "loader/ScLoaderThreadUnit.h"
#include "platform/Text.h"

namespace loader_internal {

// The configuration job: "Nut.CFG" and the terminal's language file, activation, restart;
// clears TransmitConfig and ends with the restart exception (50119, status 54).
void TransmitConfiguration(LoaderThread* thread, const AnsiString& updateFolder,
                           const AnsiString& deviceId);
// The firmware job: "NutApp.Bin" (with TransmitAutoUpdate the one of the version subfolder),
// "Nut.CFG" and the language file, activation, restart; clears TransmitUpdate and
// TransmitConfig and ends with the restart exception.
void TransmitFirmware(LoaderThread* thread, const AnsiString& updateFolder,
                      const AnsiString& deviceId);

}  // namespace loader_internal
