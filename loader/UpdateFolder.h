// The files an operator puts into the update folder ("NutApp.Bin", "MmcLoad.Bin", the language
// files, the version folder such as "V353"), found whatever the case of their letters, as Windows
// opens them. Errors: none (a folder that cannot be read finds nothing). Thread: any thread.
#pragma once

#include <vector>

#include "platform/Text.h"

// The path of folder/names... as Windows would open it: each name exactly, else the one entry of
// its folder whose name differs from it only in letter case. Empty when a name has no such entry
// or several. The last name must be a file, the others folders.
AnsiString FindWhateverCase(const AnsiString& folder, const std::vector<AnsiString>& names);
