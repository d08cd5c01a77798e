#include "foundation/DataFolders.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/ExceptionEx.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

namespace {

enum DataFolderKind { Common, User };

// Creates base + "/" + sub one level deep when it is missing, with mode 0755 whatever the
// umask; true when it was created here. createError: the numbered text of the failure.
bool EnsureDataFolder(const AnsiString& path, int createError) {
    if (platform::FolderExists(path)) return false;
    if (::mkdir(path.c_str(), 0755) == 0) {
        if (::chmod(path.c_str(), 0755) != 0) throw Exception(Format(LoadStr(createError), path));
        return true;
    }
    if (errno == EEXIST && platform::FolderExists(path)) return false;  // made by another process
    throw Exception(Format(LoadStr(createError), path));
}

// A sub-path stays below its base: no ".." part, no NUL.
void CheckSubPath(const AnsiString& sub) {
    AnsiString path = platform::SlashPath(sub);
    bool bad = path.find('\0') != AnsiString::npos;
    for (size_t start = 0; !bad && start <= path.size();) {
        size_t end = std::min(path.find('/', start), path.size());
        bad = path.compare(start, end - start, "..") == 0;
        start = end + 1;
    }
    if (bad) throw Exception(Format(LoadStr(74413), sub));
}

AnsiString DataFolder(DataFolderKind kind, const AnsiString& sub) {
    CheckSubPath(sub);
    AnsiString base =
        kind == Common ? platform::CommonAppDataFolder() : platform::UserAppDataFolder();
    if (!platform::CreateFolders(base))
        throw Exception(kind == Common ? LoadStr(74414) : LoadStr(74415));
    AnsiString path = base + "/" + platform::SlashPath(sub);
    if (sub.empty()) return path;
    if (kind == Common) {
        if (EnsureDataFolder(path, 74416))
            GrantAccessToLocalUsers(path.c_str(), SE_FILE_OBJECT, GENERIC_READ | GENERIC_WRITE);
    } else {
        EnsureDataFolder(path, 74417);
    }
    return path;
}

// POSIX ACLs in the kernel's extended-attribute form.
enum : uint16_t { kUserObj = 0x01, kGroup = 0x08, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20 };
constexpr uint32_t kUndefinedId = 0xFFFFFFFFu;

struct AclEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};

std::string AclBytes(std::vector<AclEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const AclEntry& a, const AclEntry& b) {
        return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
    });
    std::string bytes;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(2, 4);  // version
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return bytes;
}

// Sets an ACL attribute; false when the file system has no ACLs.
bool SetAcl(const AnsiString& path, const char* name, const std::vector<AclEntry>& entries) {
    std::string bytes = AclBytes(entries);
    if (::setxattr(path.c_str(), name, bytes.data(), bytes.size(), 0) == 0) return true;
    if (errno == ENOTSUP || errno == EOPNOTSUPP) return false;
    throw EWin32ErrorEx(WinErrorFromErrno(errno));
}

}  // namespace

AnsiString AllUserDataFolder(const AnsiString& sub) {
    return DataFolder(Common, sub);
}
AnsiString UserDataFolder(const AnsiString& sub) {
    return DataFolder(User, sub);
}
AnsiString ApplicationFileName() {
    return platform::NameOfPath(platform::ProgramPath());
}
AnsiString ApplicationDataFolder() {
    return AllUserDataFolder(platform::WithoutExtension(ApplicationFileName()));
}

void GrantAccessToLocalUsers(const char* objectName, int objectType, unsigned long rights) {
    if (!objectName || (objectType != SE_FILE_OBJECT && objectType != SE_REGISTRY_KEY))
        throw EWin32ErrorEx(ERROR_INVALID_PARAMETER);
    AnsiString path = objectName;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw EWin32ErrorEx(WinErrorFromErrno(errno));
    bool folder = S_ISDIR(st.st_mode);

    uint16_t perm = 0;
    if (rights & (GENERIC_READ | GENERIC_ALL)) perm |= 4 | (folder ? 1 : 0);
    if (rights & (GENERIC_WRITE | GENERIC_ALL)) perm |= 2;
    if (rights & (GENERIC_EXECUTE | GENERIC_ALL)) perm |= 1;

    gid_t gid = st.st_gid;
    group grp{}, *found = nullptr;
    char buf[4096];
    if (::getgrnam_r("taldo", &grp, buf, sizeof buf, &found) == 0 && found) {
        gid = found->gr_gid;
        if (gid != st.st_gid && ::chown(path.c_str(), static_cast<uid_t>(-1), gid) == 0)
            st.st_gid = gid;
    }
    mode_t mode = (st.st_mode & 07707) | static_cast<mode_t>(perm) << 3;
    if (folder) mode |= S_ISGID;
    if (::chmod(path.c_str(), mode) != 0) throw EWin32ErrorEx(WinErrorFromErrno(errno));

    uint16_t owner = (mode >> 6) & 7, other = mode & 7;
    bool named = gid != st.st_gid;  // the group could not be made the object's own
    std::vector<AclEntry> acl = {
        {kUserObj, owner, kUndefinedId},
        {kGroupObj, static_cast<uint16_t>(named ? (mode >> 3) & 7 : perm), kUndefinedId},
        {kOther, other, kUndefinedId}};
    if (named) {
        acl.push_back({kGroup, perm, static_cast<uint32_t>(gid)});
        acl.push_back({kMask, 7, kUndefinedId});
        if (!SetAcl(path, "system.posix_acl_access", acl)) return;
    }
    if (folder) {
        acl[0].perm = 7;  // the creator keeps full access to what it creates
        SetAcl(path, "system.posix_acl_default", acl);
    }
}
