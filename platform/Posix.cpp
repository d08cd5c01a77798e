#include "platform/Posix.h"

#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/WinError.h"

void RaiseErrno(int err) {
    SetLastError(WinErrorFromErrno(err));
    RaiseLastWin32Error();
}

namespace platform {

void UniqueFd::Reset(int fd) {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
}

void UniqueFd::Close() {
    const int fd = Release();
    if (fd >= 0 && ::close(fd) != 0) RaiseErrno();
}

}  // namespace platform
