// The private folder of a polling thread below the temporary folder, and the clean-up of those
// that killed loaders left behind.
// A folder is named prefix + the pid + "-" + six random characters; its loader holds a lock
// (flock) on the folder itself while it lives, and the lock ends with its process however that
// ends (also SIGKILL or a power loss). A folder that nobody holds locked belongs to no running
// loader. It is made under prefix + pid + "." + the same six characters, locked, and then given
// its name; a folder under such a name goes only when no process of that id runs. On a file system
// without such locks a folder stays unlocked, and the clean-up, which cannot lock it either, leaves
// it alone. Errors: making a folder raises the Windows error; the clean-up and Remove never raise.
// Threads: an object belongs to one owner; the clean-up may run on any thread.
#pragma once

#include "platform/Posix.h"
#include "platform/Text.h"

namespace loader_internal {

class OwnedFolder {
  public:
    // Makes a new folder (mode 0700) below parent and locks it.
    OwnedFolder(const AnsiString& parent, const char* prefix);
    // Lets the folder go without removing it (the lock ends).
    ~OwnedFolder() = default;
    OwnedFolder(const OwnedFolder&) = delete;
    OwnedFolder& operator=(const OwnedFolder&) = delete;

    const AnsiString& Path() const { return path_; }
    // Whether the folder still stands at its path as this user's private folder (not removed by
    // a clean-up of the temporary folder, not replaced).
    bool Intact() const;
    // Removes the folder with everything in it, when it is still the one made.
    void Remove() noexcept;

  private:
    AnsiString path_;
    platform::UniqueFd lock_;  // none on a file system without locks
};

// Removes every folder parent/prefix<pid>-XXXXXX of this user that no running loader holds, and
// every parent/prefix<pid>.XXXXXX whose process is gone.
void RemoveAbandonedFolders(const AnsiString& parent, const char* prefix) noexcept;

}  // namespace loader_internal
