#include "foundation/TRegistryEx.h"

#include <cstring>
#include <vector>

#include "foundation/Accounts.h"
#include "foundation/ExceptionEx.h"
#include "foundation/StringFunctions.h"
#include "platform/Application.h"
#include "platform/WinError.h"

TRegistryEx* RegistryEx = nullptr;

namespace {

const char* const kCompanyKey = "Software\\Dovrane System GmbH";
const char* const kWrongType = "Falschen Datentyp gefunden ";
const char* const kTooFewData = "Datentyp zu wenig Daten";

unsigned long WindowsType(TRegDataType type) {
    switch (type) {
        case rdString:
            return REG_SZ;
        case rdExpandString:
            return REG_EXPAND_SZ;
        case rdInteger:
            return REG_DWORD;
        case rdBinary:
            return REG_BINARY;
        default:
            return REG_NONE;
    }
}

TRegDataType DataType(unsigned long type) {
    switch (type) {
        case REG_SZ:
            return rdString;
        case REG_EXPAND_SZ:
            return rdExpandString;
        case REG_DWORD:
            return rdInteger;
        case REG_BINARY:
            return rdBinary;
        default:
            return rdUnknown;
    }
}

void Check(long result) {
    if (result != 0) throw EWin32ErrorEx(static_cast<unsigned long>(result));
}

using OpenedKey = platform::ScopedKey;

// Whether the path names anything besides backslashes.
bool NamesAKey(const AnsiString& path) {
    return path.find_first_not_of('\\') != AnsiString::npos;
}

}  // namespace

AnsiString TRegistryEx::ApplicationKey() const {
    return AnsiString(kCompanyKey) + "\\" + platform::ApplicationName();
}

AnsiString TRegistryEx::OwnKey(const AnsiString& path) const {
    return ApplicationKey() + "\\" + FilePathOf(path);
}

AnsiString TRegistryEx::OtherApplicationKey(const AnsiString& app, const AnsiString& path) const {
    return AnsiString(kCompanyKey) + "\\" + app + "\\" + FilePathOf(path);
}

// ---- handle layer ----

void TRegistryEx::PutData(void* key, const AnsiString& name, const void* buffer, unsigned long size,
                          TRegDataType type) {
    Check(RegSetValueEx(key, name, WindowsType(type), buffer, size));
}

void TRegistryEx::WriteString(void* key, const AnsiString& name, const AnsiString& value) {
    PutData(key, name, value.data(), static_cast<unsigned long>(value.size()), rdString);
}

void TRegistryEx::WriteInteger(void* key, const AnsiString& name, int value) {
    auto v = static_cast<uint32_t>(value);
    unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 24)};
    PutData(key, name, bytes, sizeof bytes, rdInteger);
}

void TRegistryEx::WriteFloat(void* key, const AnsiString& name, double value) {
    PutData(key, name, &value, sizeof value, rdBinary);
}

void TRegistryEx::WriteDateTime(void* key, const AnsiString& name, TDateTime value) {
    WriteFloat(key, name, value);
}

void TRegistryEx::WriteBool(void* key, const AnsiString& name, int value) {
    WriteInteger(key, name, value);
}

void TRegistryEx::WriteBinary(void* key, const AnsiString& name, const unsigned char* data,
                              unsigned long size) {
    PutData(key, name, data, size, rdBinary);
}

bool TRegistryEx::GetData(void* key, const AnsiString& name, void* buffer, unsigned long* size,
                          TRegDataType* type) {
    unsigned long given = *size, got = given, windowsType = REG_NONE;
    long result = RegQueryValueEx(key, name, &windowsType, buffer, &got);
    if (result != 0 && result != long{ERROR_MORE_DATA}) Check(result);
    *size = got;
    *type = DataType(windowsType);
    return got <= given;
}

AnsiString TRegistryEx::ReadString(void* key, const AnsiString& name) {
    unsigned long size = 0;
    TRegDataType type = rdUnknown;
    if (GetData(key, name, nullptr, &size, &type)) return "";
    std::vector<char> buffer(size);
    if (!GetData(key, name, buffer.data(), &size, &type)) throw EWin32ErrorEx(ERROR_MORE_DATA);
    if (type != rdString && type != rdExpandString) throw Exception(kWrongType);
    AnsiString text(buffer.data(), size);
    return text.substr(0, text.find('\0'));
}

namespace {

// A fixed-size value of one type: too long raises 234, wrong type and too short raise texts.
template <class T>
T ReadFixed(TRegistryEx& registry, void* key, const AnsiString& name, TRegDataType wanted) {
    unsigned char bytes[sizeof(T)] = {};
    unsigned long size = sizeof bytes;
    TRegDataType type = rdUnknown;
    if (!registry.GetData(key, name, bytes, &size, &type)) throw EWin32ErrorEx(ERROR_MORE_DATA);
    if (type != wanted) throw Exception(kWrongType);
    if (size != sizeof bytes) throw Exception(kTooFewData);
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

int TRegistryEx::ReadInteger(void* key, const AnsiString& name) {
    return ReadFixed<int32_t>(*this, key, name, rdInteger);
}

double TRegistryEx::ReadFloat(void* key, const AnsiString& name) {
    return ReadFixed<double>(*this, key, name, rdBinary);
}

TDateTime TRegistryEx::ReadDateTime(void* key, const AnsiString& name) {
    return ReadFloat(key, name);
}

int TRegistryEx::ReadBool(void* key, const AnsiString& name) {
    return ReadInteger(key, name);
}

void TRegistryEx::ReadBinary(void* key, const AnsiString& name, unsigned char** data,
                             unsigned long* size) {
    *data = nullptr;
    *size = 0;
    TRegDataType type = rdUnknown;
    GetData(key, name, nullptr, size, &type);
    if (*size == 0) return;
    *data = new unsigned char[*size];
    try {
        if (!GetData(key, name, *data, size, &type)) throw EWin32ErrorEx(ERROR_MORE_DATA);
        if (type != rdBinary) throw Exception(kWrongType);
    } catch (const Exception&) {
        delete[] * data;
        *data = nullptr;
        *size = 0;
    }
}

bool TRegistryEx::_ValueExists(void* key, const AnsiString& name) {
    unsigned long size = 0;
    long result = RegQueryValueEx(key, name, nullptr, nullptr, &size);
    return result == 0 || result == long{ERROR_MORE_DATA};
}

bool TRegistryEx::_KeyExists(const AnsiString& path, void* root) {
    HKEY key = nullptr;
    long result = RegOpenKeyEx(root, path, KEY_READ, &key);
    if (result == 0) {
        RegCloseKey(key);
        return true;
    }
    if (result == long{ERROR_FILE_NOT_FOUND}) return false;
    throw EWin32ErrorEx(static_cast<unsigned long>(result));
}

void TRegistryEx::DeleteValue(void* key, const AnsiString& name) {
    Check(RegDeleteValue(key, name));
}

TRegKeyInfo TRegistryEx::GetKeyInfo(void* key) {
    unsigned long subKeys = 0, maxSubKeyLen = 0, values = 0, maxNameLen = 0, maxDataLen = 0;
    TRegKeyInfo info;
    Check(RegQueryInfoKey(key, &subKeys, &maxSubKeyLen, &values, &maxNameLen, &maxDataLen,
                          &info.FileTime));
    info.NumSubKeys = static_cast<int>(subKeys);
    info.MaxSubKeyLen = static_cast<int>(maxSubKeyLen);
    info.NumValues = static_cast<int>(values);
    info.MaxValueLen = static_cast<int>(maxNameLen);
    info.MaxDataLen = static_cast<int>(maxDataLen);
    return info;
}

void TRegistryEx::DeleteKey(const AnsiString& path, void* root) {
    AnsiString keyPath = path;
    if (!keyPath.empty() && keyPath.back() == '\\') keyPath.pop_back();
    {
        OpenedKey key(_OpenKey(keyPath, false, root, 0));
        TRegKeyInfo info = GetKeyInfo(key.get());
        std::vector<char> name(static_cast<size_t>(info.MaxSubKeyLen) + 1);
        for (int i = 0; i < info.NumSubKeys; ++i) {
            unsigned long length = static_cast<unsigned long>(name.size());
            Check(RegEnumKeyEx(key.get(), 0, name.data(), &length));
            DeleteKey(keyPath + "\\" + AnsiString(name.data(), length), root);
        }
    }
    Check(RegDeleteKey(root, keyPath));
}

unsigned long TRegistryEx::Access(void* root, int write) {
    if (root != HKEY_LOCAL_MACHINE || RunningAsAdministrator()) return KEY_ALL_ACCESS;
    return write ? KEY_READ | KEY_WRITE : KEY_READ;
}

void* TRegistryEx::_OpenKey(const AnsiString& path, bool create, void* root, int write) {
    HKEY key = nullptr;
    unsigned long mask = Access(root, write);
    Check(create ? RegCreateKeyEx(root, path, mask, &key) : RegOpenKeyEx(root, path, mask, &key));
    return key;
}

void* TRegistryEx::OpenKey(const AnsiString& subPath, bool create, void* root, int write) {
    return _OpenKey(ApplicationKey() + "\\" + subPath, create, root, write);
}

void TRegistryEx::CloseKey(void* key) {
    Check(RegCloseKey(key));
}

void TRegistryEx::AccessToAll(void* key) {
    Check(RegOpenKeyToGroup(key));
}

// ---- key-path layer ----

template <class Value, class Store, class Load>
Value TRegistryEx::ReadWithDefault(const AnsiString& keyPath, const AnsiString& name, void* root,
                                   int write, Store store, Load load) {
    // The test for the value and the default's write are one cycle under the hive's lock.
    platform::RegistryTransaction transaction(root);
    OpenedKey key(_OpenKey(keyPath, true, root, write));
    if (!_ValueExists(key.get(), name)) store(key.get(), name);
    return load(key.get(), name);
}

bool TRegistryEx::ValueExistsBelow(const AnsiString& keyPath, const AnsiString& path, void* root) {
    if (!_KeyExists(keyPath, root)) return false;
    OpenedKey key(_OpenKey(keyPath, false, root, 0));
    return _ValueExists(key.get(), FileNameOf(path));
}

bool TRegistryEx::ValueExists(const AnsiString& path, void* root) {
    return ValueExistsBelow(OwnKey(path), path, root);
}

AnsiString TRegistryEx::Read(const AnsiString& path, const AnsiString& def, void* root) {
    return ReadWithDefault<AnsiString>(
        OwnKey(path), FileNameOf(path), root, 0,
        [&](void* key, const AnsiString& name) { WriteString(key, name, def); },
        [&](void* key, const AnsiString& name) { return ReadString(key, name); });
}

AnsiString TRegistryEx::Read(const AnsiString& path, const char* def, void* root) {
    return Read(path, AnsiString(def ? def : ""), root);
}

int TRegistryEx::Read(const AnsiString& path, int def, void* root) {
    return ReadWithDefault<int>(
        OwnKey(path), FileNameOf(path), root, 0,
        [&](void* key, const AnsiString& name) { WriteInteger(key, name, def); },
        [&](void* key, const AnsiString& name) { return ReadInteger(key, name); });
}

double TRegistryEx::Read(const AnsiString& path, double def, void* root) {
    return ReadWithDefault<double>(
        OwnKey(path), FileNameOf(path), root, 0,
        [&](void* key, const AnsiString& name) { WriteFloat(key, name, def); },
        [&](void* key, const AnsiString& name) { return ReadFloat(key, name); });
}

bool TRegistryEx::Read(const AnsiString& path, bool def, void* root) {
    return ReadWithDefault<bool>(
        OwnKey(path), FileNameOf(path), root, 0,
        [&](void* key, const AnsiString& name) { WriteBool(key, name, def ? 1 : 0); },
        [&](void* key, const AnsiString& name) { return ReadBool(key, name) != 0; });
}

void TRegistryEx::Read(const AnsiString& path, unsigned char** data, unsigned long* size,
                       void* root) {
    OpenedKey key(_OpenKey(OwnKey(path), false, root, 0));
    ReadBinary(key.get(), FileNameOf(path), data, size);
}

namespace {

// Opens the key of a key path with create and the write wish, writes, closes.
template <class Store>
void WriteTo(TRegistryEx& registry, const AnsiString& keyPath, void* root, Store store) {
    OpenedKey key(registry._OpenKey(keyPath, true, root, 1));
    store(key.get());
}

}  // namespace

void TRegistryEx::Write(const AnsiString& path, bool value, void* root) {
    WriteTo(*this, OwnKey(path), root,
            [&](void* key) { WriteBool(key, FileNameOf(path), value ? 1 : 0); });
}

void TRegistryEx::Write(const AnsiString& path, const AnsiString& value, void* root) {
    WriteTo(*this, OwnKey(path), root,
            [&](void* key) { WriteString(key, FileNameOf(path), value); });
}

void TRegistryEx::Write(const AnsiString& path, const char* value, void* root) {
    Write(path, AnsiString(value ? value : ""), root);
}

void TRegistryEx::Write(const AnsiString& path, int value, void* root) {
    WriteTo(*this, OwnKey(path), root,
            [&](void* key) { WriteInteger(key, FileNameOf(path), value); });
}

void TRegistryEx::Write(const AnsiString& path, unsigned int value, void* root) {
    Write(path, static_cast<int>(value), root);
}

void TRegistryEx::Write(const AnsiString& path, unsigned long value, void* root) {
    Write(path, static_cast<int>(value), root);
}

void TRegistryEx::Write(const AnsiString& path, double value, void* root) {
    WriteTo(*this, OwnKey(path), root,
            [&](void* key) { WriteFloat(key, FileNameOf(path), value); });
}

void TRegistryEx::Write(const AnsiString& path, const unsigned char* data, unsigned long size,
                        void* root) {
    WriteTo(*this, OwnKey(path), root,
            [&](void* key) { WriteBinary(key, FileNameOf(path), data, size); });
}

void TRegistryEx::DeleteBelow(const AnsiString& base, const AnsiString& path, void* root) {
    // An empty path would name the application key itself: that is never deleted here.
    if (NamesAKey(path) && _KeyExists(base + "\\" + path, root)) {
        DeleteKey(base + "\\" + path, root);
        return;
    }
    AnsiString keyPath = base + "\\" + FilePathOf(path), name = FileNameOf(path);
    if (!_KeyExists(keyPath, root)) return;
    OpenedKey key(_OpenKey(keyPath, false, root, 0));
    if (!name.empty() && _ValueExists(key.get(), name)) DeleteValue(key.get(), name);
}

void TRegistryEx::Delete(const AnsiString& path, void* root) {
    DeleteBelow(ApplicationKey(), path, root);
}

// ---- another application's key ----

template <class Store>
void TRegistryEx::WriteOther(const AnsiString& app, const AnsiString& path, void* root,
                             Store store) {
    WriteTo(*this, OtherApplicationKey(app, path), root, [&](void* key) {
        if (RunningAsAdministrator()) AccessToAll(key);
        store(key, FileNameOf(path));
    });
}

void TRegistryEx::Write(const AnsiString& app, const AnsiString& path, bool value, void* root) {
    WriteOther(app, path, root,
               [&](void* key, const AnsiString& name) { WriteBool(key, name, value ? 1 : 0); });
}

void TRegistryEx::Write(const AnsiString& app, const AnsiString& path, const AnsiString& value,
                        void* root) {
    WriteOther(app, path, root,
               [&](void* key, const AnsiString& name) { WriteString(key, name, value); });
}

void TRegistryEx::Write(const AnsiString& app, const AnsiString& path, const char* value,
                        void* root) {
    Write(app, path, AnsiString(value ? value : ""), root);
}

void TRegistryEx::Write(const AnsiString& app, const AnsiString& path, int value, void* root) {
    WriteOther(app, path, root,
               [&](void* key, const AnsiString& name) { WriteInteger(key, name, value); });
}

void TRegistryEx::Write(const AnsiString& app, const AnsiString& path, const unsigned char* data,
                        unsigned long size, void* root) {
    WriteOther(app, path, root,
               [&](void* key, const AnsiString& name) { WriteBinary(key, name, data, size); });
}

int TRegistryEx::Read(const AnsiString& app, const AnsiString& path, int def, void* root,
                      int readOnly) {
    AnsiString keyPath = OtherApplicationKey(app, path), name = FileNameOf(path);
    if (readOnly) {
        OpenedKey key(_OpenKey(keyPath, false, root, 0));
        return ReadInteger(key.get(), name);
    }
    return ReadWithDefault<int>(
        keyPath, name, root, 1, [&](void* key, const AnsiString& n) { WriteInteger(key, n, def); },
        [&](void* key, const AnsiString& n) { return ReadInteger(key, n); });
}

bool TRegistryEx::ValueExists(const AnsiString& app, const AnsiString& path, void* root) {
    return ValueExistsBelow(OtherApplicationKey(app, path), path, root);
}

void TRegistryEx::Delete(const AnsiString& app, const AnsiString& path, void* root) {
    DeleteBelow(AnsiString(kCompanyKey) + "\\" + app, path, root);
}
