// The mounted file systems, the stand-in for drives: a folder is the root of a drive when a file
// system is mounted on it. The table is read from /proc/self/mountinfo unless a test installs
// one of its own (ScriptedMountTable). Each entry names its file-system type, so a caller can
// tell removable media ("vfat", "exfat") and optical discs ("iso9660", "udf") apart.
//
// Errors: the system's table raises EWin32Error when /proc/self/mountinfo cannot be read.
// Thread-safe: any thread may read the table; tests install theirs before anything reads it.
#pragma once

#include <string>
#include <vector>

#include "platform/Text.h"

namespace platform {

struct MountEntry {
    AnsiString Device;          // the source, as the kernel names it ("/dev/sdb1")
    AnsiString MountPoint;      // an absolute folder
    AnsiString FileSystemType;  // "vfat", "iso9660", "udf", "ext4", "tmpfs" ...
};

class MountTable {
  public:
    virtual ~MountTable() = default;
    // Every mounted file system, in the order of mounting (a later mount on the same folder
    // hides the earlier ones).
    virtual std::vector<MountEntry> Entries() = 0;
};

// The table in use: the system's unless another is installed; null gives the system's back.
MountTable& Mounts();
void SetMountTable(MountTable* table);

// The file system mounted on folder (the last one mounted there); false when folder is no mount
// point. folder is compared without trailing "/" and also as its real path (links resolved) when
// it exists.
bool FindMount(const AnsiString& folder, MountEntry& entry);

// The entries of a text in the form of /proc/<pid>/mountinfo (escaped characters such as "\040"
// decoded); lines that are not in that form are skipped.
std::vector<MountEntry> ParseMountInfo(const std::string& text);

// For tests: installed while it lives; Entries gives the entries the test put into it.
class ScriptedMountTable : public MountTable {
  public:
    ScriptedMountTable();
    ~ScriptedMountTable() override;
    ScriptedMountTable(const ScriptedMountTable&) = delete;
    ScriptedMountTable& operator=(const ScriptedMountTable&) = delete;

    void Add(const AnsiString& mountPoint, const AnsiString& fileSystemType,
             const AnsiString& device = "none") {
        entries_.push_back({device, mountPoint, fileSystemType});
    }
    std::vector<MountEntry> Entries() override { return entries_; }

  private:
    std::vector<MountEntry> entries_;
};

}  // namespace platform
