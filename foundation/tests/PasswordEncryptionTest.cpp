/*
 * Tests EncryptBuffer and DecryptBuffer, with the built-in key and with a caller's password, and
 * the account password that WriteAccountPassword and ReadAccountPassword keep under
 * Service\\AccountPassword in the machine store. Hidden and Restored wrap the buffer calls and
 * check that the length never changes. The tests pin the bytes older installations stored,
 * round-trip many lengths and check the codes raised for null buffers. They also require an
 * effective uid of 0 to read or write the stored password.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Accounts.h"
#include "foundation/PasswordEncryption.h"
#include "foundation/TRegistryEx.h"
#include "platform/Locations.h"
#include "platform/RegistryStore.h"
#include "testing/FakeUsers.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

namespace {

using testing_support::RaisedCode;

std::vector<unsigned char> Hidden(const std::vector<unsigned char>& plain,
                                  const AnsiString* password = nullptr) {
    unsigned char* out = nullptr;
    // Starts non-zero, so for an empty input the check below fails unless EncryptBuffer sets size
    // to 0.
    unsigned long size = 12345;
    if (password)
        EncryptBuffer(*password, plain.data(), static_cast<unsigned long>(plain.size()), &out,
                      &size);
    else
        EncryptBuffer(plain.data(), static_cast<unsigned long>(plain.size()), &out, &size);
    std::unique_ptr<unsigned char[]> owned(out);
    EXPECT_EQ(size, plain.size());
    return {owned.get(), owned.get() + size};
}

// Decrypts a copy in place, so the caller's bytes stay as they were.
std::vector<unsigned char> Restored(std::vector<unsigned char> data,
                                    const AnsiString* password = nullptr) {
    unsigned long size = static_cast<unsigned long>(data.size());
    if (password)
        DecryptBuffer(*password, data.data(), &size);
    else
        DecryptBuffer(data.data(), &size);
    EXPECT_EQ(size, data.size());
    return data;
}

std::vector<unsigned char> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(PasswordEncryption, TheStoredFormOfOlderInstallations) {
    testing_support::TestRoot fresh;  // nothing is created to hide or restore
    EXPECT_EQ(Hidden(Bytes("abc")), (std::vector<unsigned char>{0x3E, 0xDE, 0x30}));
    EXPECT_EQ(Restored({0x3E, 0xDE, 0x30}), Bytes("abc"));
    EXPECT_FALSE(std::filesystem::exists(fresh / "etc"));
}

TEST(PasswordEncryption, EveryLengthComesBackAndEqualInputsGiveEqualBytes) {
    const AnsiString own = "geheim";
    // Lengths of 0, on both sides of 16 and 256, and one of several thousand. Byte i is i*7+3 cut
    // to 8 bits, so for n=257 byte 256 is 1795 mod 256 = 3.
    for (size_t n : {0u, 1u, 15u, 16u, 255u, 256u, 257u, 5000u}) {
        std::vector<unsigned char> plain(n);
        for (size_t i = 0; i < n; ++i) plain[i] = static_cast<unsigned char>(i * 7 + 3);
        auto hidden = Hidden(plain);
        EXPECT_EQ(Restored(hidden), plain) << n;
        EXPECT_EQ(Hidden(plain), hidden) << n;  // no salt: the same bytes again
        EXPECT_EQ(Restored(Hidden(plain, &own), &own), plain) << n;
        if (n > 0) {
            EXPECT_NE(hidden, plain) << n;
            EXPECT_NE(Hidden(plain, &own), hidden) << n;
            // A wrong password is not noticed: other bytes, no error.
            EXPECT_NE(Restored(hidden, &own), plain) << n;
        }
    }
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A null buffer with a non-zero length raises code 87 from either call.
    EXPECT_EQ(RaisedCode([&] { EncryptBuffer(nullptr, 3, &out, &size); }), 87u);
    EXPECT_EQ(RaisedCode([&] { DecryptBuffer(nullptr, &size); }), 0u);  // size 0: nothing to do
    size = 1;
    EXPECT_EQ(RaisedCode([&] { DecryptBuffer(nullptr, &size); }), 87u);
}

using testing_support::FakeUsers;

class AccountPassword : public ::testing::Test {
  protected:
    // The euid set on users_ decides the access checks below; TearDown removes the fake database
    // so later tests see none of it.
    void SetUp() override { SetUserDatabase(&users_); }
    void TearDown() override { SetUserDatabase(nullptr); }
    // The key's folder in the machine store.
    static AnsiString Folder() {
        // Takes the first directory named Service under the machine store. "(none)" makes the stat
        // check below fail and name the path.
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(platform::MachineRegistryFolder()))
            if (entry.is_directory() && entry.path().filename() == "Service")
                return entry.path().string();
        return "(none)";
    }
    testing_support::TestRoot root_;
    FakeUsers users_;
};

TEST_F(AccountPassword, OnlyAdministratorsReadOrWriteIt) {
    AnsiString password = "unset";
    EXPECT_FALSE(ReadAccountPassword(password));
    // An older installation's value in a key that everybody could read.
    TRegistryEx registry;
    // The three bytes the first test pins, so they restore to abc with the built-in key.
    const unsigned char old[] = {0x3E, 0xDE, 0x30};
    registry.Write("Service\\AccountPassword", old, 3, HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(ReadAccountPassword(password));
    EXPECT_EQ(password, "abc");

    WriteAccountPassword("Gehe1m!");
    unsigned char* data = nullptr;
    unsigned long size = 0;
    registry.Read("Service\\AccountPassword", &data, &size, HKEY_LOCAL_MACHINE);
    std::unique_ptr<unsigned char[]> owned(data);
    ASSERT_EQ(size, 7u);  // as many bytes as the text, hidden
    EXPECT_EQ(Restored({data, data + size}), Bytes("Gehe1m!"));
    ASSERT_TRUE(ReadAccountPassword(password));
    EXPECT_EQ(password, "Gehe1m!");
    // Both the folder and its .values file must have the group and other bits (077) clear.
    for (const AnsiString& path : {Folder(), Folder() + "/.values"}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 077, 0u) << path;
    }

    // With euid 1000, ReadAccountPassword, a direct registry read and a write each raise code 5.
    // Back at 0 the value is unchanged, so the refused write stored nothing.
    users_.euid = 1000;
    EXPECT_EQ(RaisedCode([&] { ReadAccountPassword(password); }), 5u);
    EXPECT_EQ(RaisedCode([&] {
                  registry.Read("Service\\AccountPassword", &data, &size, HKEY_LOCAL_MACHINE);
              }),
              5u);
    EXPECT_EQ(RaisedCode([] { WriteAccountPassword("x"); }), 5u);
    users_.euid = 0;
    ASSERT_TRUE(ReadAccountPassword(password));
    EXPECT_EQ(password, "Gehe1m!");
}

}  // namespace
