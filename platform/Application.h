// The running program as the class library's application object knew it: its title (the
// first part of every box caption) and the handle of its main window.
#pragma once

#include "platform/Text.h"

namespace platform {

// The program's file name without extension until a title is set. The title may follow the
// language (a caption text); what is stored under the program's name uses ApplicationName.
AnsiString ApplicationTitle();
void SetApplicationTitle(const AnsiString& title);

// The program's name for what it stores (its registry key, its autostart entry): fixed for the
// run once set, so a translated title hides nothing stored. The title until it is set.
AnsiString ApplicationName();
void SetApplicationName(const AnsiString& name);

// Stand-in for the main window's handle (owner of boxes without a form); null until set.
void* ApplicationHandle();
void SetApplicationHandle(void* handle);

}  // namespace platform
