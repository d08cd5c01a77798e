#include "platform/ProgramKind.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<bool> gWithoutWindow{false};
}

void SetProgramWithoutWindow(bool withoutWindow) {
    gWithoutWindow = withoutWindow;
}
bool ProgramWithoutWindow() {
    return gWithoutWindow;
}

}  // namespace platform
