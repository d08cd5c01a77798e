// The class library's help router: the one object that shows the programs' help, from one help
// file at a time. A form that shows its own help sets the file and gives the old one back when
// it ends. The program makes the router at start (or never); main thread only.
#pragma once

#include "platform/Text.h"

class THelpRouter {
  public:
    AnsiString HelpFile;
};

// The program's router, null when it has none.
extern THelpRouter* HelpRouter;
