#include "platform/HelpRouter.h"

THelpRouter* HelpRouter = nullptr;
