// The display texts of the terminals, one language file per language.
#pragma once

#include "platform/Text.h"

// Writes "Language." + the language's file extension into the folder for every language of the
// language pack except the native one: n lines (n = string 5060 of the program's own table,
// whatever the current language) of the first 16 characters of
// display texts 5010 ..., each with CR LF, in Windows-1252. Each file is written whole
// (atomically). Raises 50033 / 50034 for an empty or missing folder, 50035 when n is 0.
void WriteLanguageFiles(const AnsiString& folder);
