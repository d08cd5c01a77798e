// The data folders of the programs and the access grant of the shared folder.
// All texts are UTF-8; paths use "/".
#pragma once

#include "platform/AccessRights.h"
#include "platform/Text.h"

// The common application-data folder + "/" + sub ("Norvale", "Norvale\Resource"); created one
// level deep when missing (0755, whatever the umask), and only then opened to the local users
// (2775). A sub-path with a ".." part or a NUL is refused ("Ordnername >sub< ungültig") before
// anything is created.
AnsiString AllUserDataFolder(const AnsiString& sub);
// The user's application-data folder + "/" + sub; created one level deep (0755) when missing;
// the same refusals.
AnsiString UserDataFolder(const AnsiString& sub);
// The running program's file name without folder.
AnsiString ApplicationFileName();
// AllUserDataFolder of the program's file name without extension.
AnsiString ApplicationDataFolder();
// Opens a file or folder to the local users: the group "taldo" when it exists, else the
// object's own group, gets exactly rights (read, write; a folder is also entered); a folder
// passes its group to new entries (setgid) and carries a default ACL so that files created in
// it are readable and writable for that group whatever the creator's umask. Raises
// EWin32ErrorEx (87 for a null name or an unknown type).
void GrantAccessToLocalUsers(const char* objectName, int objectType, unsigned long rights);
