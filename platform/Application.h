// The running program as the class library's application object knew it: its title (the
// first part of every box caption) and the handle of its main window.
#pragma once

#include "platform/Text.h"

namespace platform {

// The program's file name without extension until a title is set.
AnsiString ApplicationTitle();
void SetApplicationTitle(const AnsiString& title);

// Stand-in for the main window's handle (owner of boxes without a form); null until set.
void* ApplicationHandle();
void SetApplicationHandle(void* handle);

}  // namespace platform
