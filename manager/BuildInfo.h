// What the build says about the management program: the facts of its version resource (product
// name, description, version, copyright) and the maker's contact e-mail address, all set when the
// program is configured (manager/CMakeLists.txt). Constant; any thread.
#pragma once

#include "platform/Text.h"

namespace manager {

struct BuildInfo {
    AnsiString ProductName;
    AnsiString Description;
    AnsiString Version;
    AnsiString Copyright;
    AnsiString ContactEMail;  // empty when the build names none
};

const BuildInfo& ProgramBuildInfo();

}  // namespace manager
