// What a data medium (a USB stick, a memory card) needs beyond plain files: the attribute byte
// that a FAT file system keeps for each file, the stand-in for the Windows file attributes
// (FILE_ATTRIBUTE_READONLY 0x01, _HIDDEN 0x02, _SYSTEM 0x04, _ARCHIVE 0x20 are the same bits;
// the kernel's FAT_IOCTL_GET_ATTRIBUTES and FAT_IOCTL_SET_ATTRIBUTES), and the flush of a
// folder's entries to the device.
//
// The system's behaviour is what this class does itself; a test installs a subclass that
// overrides what it fakes (SetMediumFiles), so the faked and the real parts can be mixed.
//
// Errors: false with the last error set: 50 (ERROR_NOT_SUPPORTED) on a file system without FAT
// attributes, 5 when the kernel refuses the change, 2 or 3 for a missing file, 123 for a path
// with a NUL; a failed flush gives the Windows number of its errno (31 for an I/O error).
// Thread-safe: any thread; tests install theirs before anything uses it.
#pragma once

#include <cstdint>

#include "platform/Text.h"

namespace platform {

class MediumFiles {
  public:
    virtual ~MediumFiles() = default;
    // The attribute byte of the file (directory and volume bits included).
    virtual bool GetAttributes(const AnsiString& path, uint32_t& attributes);
    // Sets the attribute byte (the directory and volume bits stay the file system's).
    virtual bool SetAttributes(const AnsiString& path, uint32_t attributes);
    // Flushes the folder's entries (the names of its new and changed files) to the device.
    virtual bool SyncFolder(const AnsiString& folder);
};

// The medium access in use: the system's unless another is installed; null gives it back.
MediumFiles& Medium();
void SetMediumFiles(MediumFiles* medium);

}  // namespace platform
