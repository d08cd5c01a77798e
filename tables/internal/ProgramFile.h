// The program file whose name gives the version and whose folder is the program folder (the
// running program, or the one a test named). Errors: none. Thread: any thread.
#pragma once

#include "platform/Text.h"

AnsiString TablesProgramFile();
