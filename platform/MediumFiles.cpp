#include "platform/MediumFiles.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/FileSystem.h"
#include "platform/Posix.h"
#include "platform/WinError.h"

namespace platform {

namespace {

MediumFiles gSystemMedium;
std::atomic<MediumFiles*> gMedium{&gSystemMedium};

// The last error of a failed attribute call: a file system that knows no FAT attributes
// answers the ioctl with ENOTTY (or one of its kin).
bool FailAttributes() {
    if (errno == ENOTTY || errno == EOPNOTSUPP || errno == ENOSYS)
        SetLastError(ERROR_NOT_SUPPORTED);
    else
        SetLastErrorFromErrno();
    return false;
}

// The file opened for the ioctls, which need no write access.
UniqueFd OpenForAttributes(const AnsiString& path) {
    if (!ValidPath(path)) return UniqueFd();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) SetLastErrorFromErrno();
    return fd;
}

}  // namespace

bool MediumFiles::GetAttributes(const AnsiString& path, uint32_t& attributes) {
    UniqueFd fd = OpenForAttributes(path);
    if (!fd) return false;
    uint32_t value = 0;
    if (::ioctl(fd.Get(), FAT_IOCTL_GET_ATTRIBUTES, &value) != 0) return FailAttributes();
    attributes = value;
    return true;
}

bool MediumFiles::SetAttributes(const AnsiString& path, uint32_t attributes) {
    UniqueFd fd = OpenForAttributes(path);
    if (!fd) return false;
    uint32_t value = attributes;
    if (::ioctl(fd.Get(), FAT_IOCTL_SET_ATTRIBUTES, &value) != 0) return FailAttributes();
    return true;
}

bool MediumFiles::SyncFolder(const AnsiString& folder) {
    if (!ValidPath(folder)) return false;
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::fsync(dir.Get()) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

MediumFiles& Medium() {
    return *gMedium.load();
}

void SetMediumFiles(MediumFiles* medium) {
    gMedium.store(medium ? medium : &gSystemMedium);
}

}  // namespace platform
