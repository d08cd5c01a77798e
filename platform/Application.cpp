#include "platform/Application.h"

#include <atomic>
#include <mutex>

#include "platform/Locations.h"

namespace platform {
namespace {

std::mutex gTitleMutex;
bool gTitleSet = false;
AnsiString gTitle;
bool gNameSet = false;
AnsiString gName;
std::atomic<void*> gHandle{nullptr};

}  // namespace

AnsiString ApplicationTitle() {
    std::lock_guard lock(gTitleMutex);
    if (!gTitleSet) {
        AnsiString name = ProgramPath();
        name = name.substr(name.rfind('/') + 1);  // npos + 1 == 0
        size_t dot = name.rfind('.');
        gTitle = dot == AnsiString::npos || dot == 0 ? name : name.substr(0, dot);
        gTitleSet = true;
    }
    return gTitle;
}

void SetApplicationTitle(const AnsiString& title) {
    std::lock_guard lock(gTitleMutex);
    gTitle = title;
    gTitleSet = true;
}

AnsiString ApplicationName() {
    {
        std::lock_guard lock(gTitleMutex);
        if (gNameSet) return gName;
    }
    return ApplicationTitle();
}

void SetApplicationName(const AnsiString& name) {
    std::lock_guard lock(gTitleMutex);
    gName = name;
    gNameSet = !name.empty();
}

void* ApplicationHandle() {
    return gHandle.load();
}

void SetApplicationHandle(void* handle) {
    gHandle.store(handle);
}

}  // namespace platform
