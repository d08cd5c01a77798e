// The registry: a file-backed key store for HKEY_LOCAL_MACHINE ($TALDO_ROOT/etc/taldo-registry)
// and HKEY_CURRENT_USER ($XDG_CONFIG_HOME/taldo-registry), with the calls and error numbers of
// the Windows registry functions.
//
// On disk every key is a folder (its name as first written; "/", "%", control characters and a
// leading "." as %XX) holding a text file ".values", one value a line:
//   "Name"=sz:"text"   "Name"=expand_sz:"text"   "Name"=dword:0000002a
//   "Name"=hex:01,02   "Name"=hex(7):...          (any other type or length)
// Texts are escaped (\\ \" \0 \n \r \t \xHH). Key and value names compare without regard to
// case. Every change rewrites one file atomically while holding the hive's lock (".lock" in the
// hive folder); readers need no lock.
//
// Rights: in HKEY_CURRENT_USER the user may do everything. In HKEY_LOCAL_MACHINE a caller that
// is not administrator (effective user id 0) may read every key but change only keys opened to
// the programs' group (RegOpenKeyToGroup): such a key folder belongs to the group "taldo" (root's
// group when there is none), mode 2775, its file 0664; keys created below it are opened too.
// Nothing is ever writable by every account. A machine key restricted to the administrators
// (RegRestrictToAdministrators: folder 0700, file 0600) cannot be opened at all by anybody else
// (5), nor any key below it; keys created below it are restricted too.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Text.h"

using HKEY = void*;
using REGSAM = unsigned long;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

enum : unsigned long {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
};

enum : unsigned long {
    KEY_QUERY_VALUE = 0x0001,
    KEY_SET_VALUE = 0x0002,
    KEY_CREATE_SUB_KEY = 0x0004,
    KEY_ENUMERATE_SUB_KEYS = 0x0008,
    KEY_NOTIFY = 0x0010,
    KEY_CREATE_LINK = 0x0020,
    KEY_READ = 0x20019,
    KEY_WRITE = 0x20006,
    KEY_ALL_ACCESS = 0xF003F,
};

enum : unsigned long { REG_CREATED_NEW_KEY = 1, REG_OPENED_EXISTING_KEY = 2 };

// All calls return a Windows error number (0 = success): 2 no such key or value, 5 no right,
// 6 not a key handle, 50 HKEY_CLASSES_ROOT, 87 bad argument, 234 buffer too small, 259 no more
// items, 1010 a damaged key file, 1018 the key was deleted since it was opened.

// key: a root or an open handle; subKey: a path relative to it ("A\B"; empty parts are skipped).
long RegOpenKeyEx(HKEY key, const AnsiString& subKey, REGSAM access, HKEY* result);
// Opens or creates every missing level; disposition (optional) tells which.
long RegCreateKeyEx(HKEY key, const AnsiString& subKey, REGSAM access, HKEY* result,
                    unsigned long* disposition = nullptr);
long RegCloseKey(HKEY key);

// data null: *size gets the data size. data given: *size holds the buffer size; too small gives
// 234 with *size = the data size. type (optional) gets the value's type.
long RegQueryValueEx(HKEY key, const AnsiString& name, unsigned long* type, void* data,
                     unsigned long* size);
long RegSetValueEx(HKEY key, const AnsiString& name, unsigned long type, const void* data,
                   unsigned long size);
long RegDeleteValue(HKEY key, const AnsiString& name);
// Deletes a key without subkeys (a key with subkeys gives 5).
long RegDeleteKey(HKEY key, const AnsiString& subKey);

// Subkeys in alphabetical order (without regard to case), values in the order first written.
// *nameSize: the buffer's size with room for the terminating zero; on success the name's length.
long RegEnumKeyEx(HKEY key, unsigned long index, char* name, unsigned long* nameSize);
long RegEnumValue(HKEY key, unsigned long index, char* name, unsigned long* nameSize,
                  unsigned long* type, void* data, unsigned long* dataSize);
// Any output may be null. Lengths are in bytes. lastWriteTime: 100 ns since 1601-01-01 (UTC).
long RegQueryInfoKey(HKEY key, unsigned long* subKeys, unsigned long* maxSubKeyLen,
                     unsigned long* values, unsigned long* maxValueNameLen,
                     unsigned long* maxValueLen, uint64_t* lastWriteTime);

// Saves the key with its values and all its subkeys in a new file (a text of this store's own
// form, mode 0600): the file appears complete or not at all; an existing file is not replaced
// (183). Needs a handle with read access.
long RegSaveKey(HKEY key, const AnsiString& file);
// Replaces the values and subkeys of the key by those of a file that RegSaveKey wrote, in one
// step: other processes see the old tree or the new one, never a mix. Open handles of the key
// stay valid, handles of its old subkeys are then deleted keys (1018). A missing file gives 2,
// a file of another form 1010; a root key cannot be restored (87). flags are ignored.
long RegRestoreKey(HKEY key, const AnsiString& file, unsigned long flags);

// Opens the key to the programs' group (the stand-in for a key that every account may change).
// Needs a handle with all access; in HKEY_CURRENT_USER it changes nothing.
long RegOpenKeyToGroup(HKEY key);
// Restricts the key to the administrators (the stand-in for a key whose access list names only
// them): from then on a caller that is not administrator gets 5 when opening it or a key below
// it. Needs administrator rights and a handle with all access; in HKEY_CURRENT_USER it changes
// nothing. A saved key keeps the restriction through RegSaveKey and RegRestoreKey.
long RegRestrictToAdministrators(HKEY key);

namespace platform {

// Closes a key handle when it goes out of scope.
class ScopedKey {
  public:
    explicit ScopedKey(HKEY key = nullptr) : key_(key) {}
    ~ScopedKey() {
        if (key_) RegCloseKey(key_);
    }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;
    HKEY get() const { return key_; }
    HKEY* out() { return &key_; }  // for the open and create calls

  private:
    HKEY key_;
};

// Holds the lock of the key's hive for its lifetime, so a read and the write that depends on it
// form one cycle that no other process's change can come between. Re-entrant per thread; the
// registry calls of this thread run inside it. When the lock cannot be had (a hive that the
// caller may not change) it holds nothing, and a change then fails as it would anyway.
class RegistryTransaction {
  public:
    explicit RegistryTransaction(HKEY key);
    ~RegistryTransaction();
    RegistryTransaction(const RegistryTransaction&) = delete;
    RegistryTransaction& operator=(const RegistryTransaction&) = delete;

  private:
    AnsiString hive_;
    bool held_ = false;
};

// Whether the caller counts as administrator in HKEY_LOCAL_MACHINE (effective user id 0).
bool RegistryCallerIsAdministrator();
// Replaces that test (an empty function restores it).
void SetRegistryAdministratorTest(std::function<bool()> test);

// The group that keys opened to the programs belong to: "taldo" when it exists, else root's.
unsigned RegistryGroupId();

}  // namespace platform
