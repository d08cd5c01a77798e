#include "foundation/PasswordEncryption.h"

#include <array>
#include <cstring>
#include <memory>

#include "foundation/Accounts.h"
#include "foundation/ExceptionEx.h"
#include "foundation/TRegistryEx.h"
#include "platform/Crypto.h"
#include "platform/RegistryStore.h"
#include "platform/WinError.h"

namespace {

constexpr const char* kBuiltInPassword = "71kq#5mtz%";
constexpr const char* kServiceKey = "Service";
constexpr const char* kPasswordValue = "AccountPassword";
const AnsiString kAccountPasswordPath = AnsiString(kServiceKey) + "\\" + kPasswordValue;

// Every call starts the key stream afresh, so hiding and restoring are the same XOR.
void ApplyKeyStream(const AnsiString& password, unsigned char* data, unsigned long size) {
    std::array<uint8_t, 16> key = platform::Md5(password.data(), password.size());
    platform::Rc4(key.data(), key.size()).Apply(data, size);
}

}  // namespace

void EncryptBuffer(const AnsiString& password, const unsigned char* data, unsigned long size,
                   unsigned char** out, unsigned long* outSize) {
    if ((!data && size) || !out || !outSize) throw EWin32ErrorEx(ERROR_INVALID_PARAMETER);
    auto hidden = std::make_unique<unsigned char[]>(size);
    if (size) std::memcpy(hidden.get(), data, size);
    ApplyKeyStream(password, hidden.get(), size);
    *outSize = size;
    *out = hidden.release();
}

void EncryptBuffer(const unsigned char* data, unsigned long size, unsigned char** out,
                   unsigned long* outSize) {
    EncryptBuffer(kBuiltInPassword, data, size, out, outSize);
}

void DecryptBuffer(const AnsiString& password, unsigned char* data, unsigned long* size) {
    if (!size || (!data && *size)) throw EWin32ErrorEx(ERROR_INVALID_PARAMETER);
    ApplyKeyStream(password, data, *size);
}

void DecryptBuffer(unsigned char* data, unsigned long* size) {
    DecryptBuffer(kBuiltInPassword, data, size);
}

void WriteAccountPassword(const AnsiString& password) {
    if (!RunningAsAdministrator()) throw EWin32ErrorEx(ERROR_ACCESS_DENIED);
    TRegistryEx registry;
    platform::ScopedKey key(
        static_cast<HKEY>(registry.OpenKey(kServiceKey, true, HKEY_LOCAL_MACHINE, 1)));
    if (long e = RegRestrictToAdministrators(key.get()))
        throw EWin32ErrorEx(static_cast<unsigned long>(e));
    unsigned char* hidden = nullptr;
    unsigned long size = 0;
    EncryptBuffer(reinterpret_cast<const unsigned char*>(password.data()),
                  static_cast<unsigned long>(password.size()), &hidden, &size);
    std::unique_ptr<unsigned char[]> owned(hidden);
    registry.WriteBinary(key.get(), kPasswordValue, owned.get(), size);
}

bool ReadAccountPassword(AnsiString& password) {
    TRegistryEx registry;
    if (!registry.ValueExists(kAccountPasswordPath, HKEY_LOCAL_MACHINE)) return false;
    unsigned char* data = nullptr;
    unsigned long size = 0;
    registry.Read(kAccountPasswordPath, &data, &size, HKEY_LOCAL_MACHINE);
    std::unique_ptr<unsigned char[]> owned(data);
    DecryptBuffer(owned.get(), &size);
    password.assign(reinterpret_cast<const char*>(owned.get()), size);
    return true;
}
