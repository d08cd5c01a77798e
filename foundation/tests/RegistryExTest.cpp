#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "foundation/Accounts.h"
#include "foundation/ExceptionEx.h"
#include "foundation/TRegistryEx.h"
#include "platform/Application.h"
#include "platform/Locations.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

namespace {

using testing_support::RaisedCode;
using testing_support::RaisedMessage;

const char* const kAppKey = "Software\\Dovrane System GmbH\\Taldo Test";

// A user database that only decides who is administrator.
class FakeIdentity : public TUserDatabase {
  public:
    explicit FakeIdentity(unsigned euid) : euid_(euid) {}
    bool FindUser(const AnsiString&, TUserAccount&) override { return false; }
    bool FindGroup(const AnsiString&, unsigned&) override { return false; }
    unsigned EffectiveUserId() override { return euid_; }

  private:
    unsigned euid_;
};

// Raw access to what the store holds.
struct Stored {
    unsigned long type = 0;
    std::string data;
    long error = 0;
};

Stored Raw(HKEY root, const AnsiString& key, const AnsiString& name) {
    Stored s;
    platform::ScopedKey k;
    if ((s.error = RegOpenKeyEx(root, key, KEY_READ, k.out()))) return s;
    unsigned long size = 0;
    if ((s.error = RegQueryValueEx(k.get(), name, &s.type, nullptr, &size))) return s;
    s.data.resize(size);
    s.error = RegQueryValueEx(k.get(), name, &s.type, s.data.data(), &size);
    return s;
}

void PutRaw(HKEY root, const AnsiString& key, const AnsiString& name, unsigned long type,
            const std::string& data) {
    platform::ScopedKey k;
    ASSERT_EQ(RegCreateKeyEx(root, key, KEY_ALL_ACCESS, k.out()), 0);
    ASSERT_EQ(
        RegSetValueEx(k.get(), name, type, data.data(), static_cast<unsigned long>(data.size())),
        0);
}

class RegistryExTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetApplicationTitle("Taldo Test"); }
    void TearDown() override { SetUserDatabase(nullptr); }
    void AsUser() { SetUserDatabase(&user_); }

    testing_support::TestRoot root_;
    TRegistryEx reg_;
    FakeIdentity user_{1000};
};

TEST_F(RegistryExTest, ReadOfAMissingValueStoresItsDefault) {
    EXPECT_EQ(reg_.Read("Allgemein\\LastActivePageIndex", 0, HKEY_CURRENT_USER), 0);
    Stored s = Raw(HKEY_CURRENT_USER, AnsiString(kAppKey) + "\\Allgemein", "LastActivePageIndex");
    ASSERT_EQ(s.error, 0);
    EXPECT_EQ(s.type, unsigned(REG_DWORD));
    EXPECT_EQ(s.data, std::string(4, '\0'));

    EXPECT_EQ(reg_.Read("Texte\\Name", "Vorgabe", HKEY_CURRENT_USER), "Vorgabe");
    s = Raw(HKEY_CURRENT_USER, AnsiString(kAppKey) + "\\Texte", "Name");
    EXPECT_EQ(s.type, unsigned(REG_SZ));
    EXPECT_EQ(s.data, "Vorgabe");  // no terminating zero
    EXPECT_EQ(reg_.Read("Texte\\Name", "Anders", HKEY_CURRENT_USER), "Vorgabe");

    TDateTime when = EncodeDateTime(2024, 5, 6, 7, 8, 9, 10);
    EXPECT_EQ(reg_.Read("Zeit", when, HKEY_CURRENT_USER), when);
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, kAppKey, "Zeit").data.size(), 8u);
    EXPECT_EQ(reg_.Read("Flag", true, HKEY_CURRENT_USER), true);
    EXPECT_EQ(reg_.Read("Flag", false, HKEY_CURRENT_USER), true);
}

TEST_F(RegistryExTest, WritesStoreTheirForms) {
    reg_.Write("A\\Bool", true, HKEY_CURRENT_USER);
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, AnsiString(kAppKey) + "\\A", "Bool").data,
              std::string("\1\0\0\0", 4));
    reg_.Write("A\\Seven", 7, HKEY_CURRENT_USER);
    EXPECT_TRUE(reg_.Read("A\\Seven", false, HKEY_CURRENT_USER));
    reg_.Write("A\\Big", 4000000000ul, HKEY_CURRENT_USER);
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, AnsiString(kAppKey) + "\\A", "Big").type, unsigned(REG_DWORD));
    EXPECT_EQ(static_cast<unsigned>(reg_.Read("A\\Big", 0, HKEY_CURRENT_USER)), 4000000000u);
    reg_.Write("A\\Pi", 3.25, HKEY_CURRENT_USER);
    EXPECT_EQ(reg_.Read("A\\Pi", 0.0, HKEY_CURRENT_USER), 3.25);
    reg_.Write("A\\Text", "Grüße", HKEY_CURRENT_USER);
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, AnsiString(kAppKey) + "\\A", "Text").data, "Grüße");
    const unsigned char blob[] = {0, 1, 2, 255};
    reg_.Write("A\\Blob", blob, 4, HKEY_CURRENT_USER);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    reg_.Read("A\\Blob", &data, &size, HKEY_CURRENT_USER);
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 4), std::string("\0\1\2\xff", 4));
    delete[] data;
}

TEST_F(RegistryExTest, StringsWithAndWithoutTerminatingZero) {
    PutRaw(HKEY_CURRENT_USER, kAppKey, "Plain", REG_SZ, "abc");
    PutRaw(HKEY_CURRENT_USER, kAppKey, "Zero", REG_SZ, std::string("abc\0", 4));
    PutRaw(HKEY_CURRENT_USER, kAppKey, "Inner", REG_SZ, std::string("ab\0cd", 5));
    PutRaw(HKEY_CURRENT_USER, kAppKey, "Empty", REG_SZ, "");
    PutRaw(HKEY_CURRENT_USER, kAppKey, "Expand", REG_EXPAND_SZ, "%X%");
    EXPECT_EQ(reg_.Read("Plain", "", HKEY_CURRENT_USER), "abc");
    EXPECT_EQ(reg_.Read("Zero", "", HKEY_CURRENT_USER), "abc");
    EXPECT_EQ(reg_.Read("Inner", "", HKEY_CURRENT_USER), "ab");
    EXPECT_EQ(reg_.Read("Empty", "Vorgabe", HKEY_CURRENT_USER), "");
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, kAppKey, "Empty").data, "");
    EXPECT_EQ(reg_.Read("Expand", "", HKEY_CURRENT_USER), "%X%");
}

TEST_F(RegistryExTest, StoredValuesOfTheWrongTypeOrSize) {
    PutRaw(HKEY_CURRENT_USER, kAppKey, "Sz", REG_SZ, "ab");
    PutRaw(HKEY_CURRENT_USER, kAppKey, "Bin8", REG_BINARY, std::string(8, '\1'));
    PutRaw(HKEY_CURRENT_USER, kAppKey, "Bin4", REG_BINARY, std::string(4, '\1'));
    PutRaw(HKEY_CURRENT_USER, kAppKey, "Dword", REG_DWORD, std::string(4, '\1'));
    PutRaw(HKEY_CURRENT_USER, kAppKey, "Short", REG_DWORD, std::string(2, '\1'));
    const AnsiString wrongType = "Falschen Datentyp gefunden ";
    const AnsiString tooFew = "Datentyp zu wenig Daten";
    EXPECT_EQ(RaisedMessage([&] { reg_.Read("Sz", 0, HKEY_CURRENT_USER); }), wrongType);
    EXPECT_EQ(RaisedCode([&] { reg_.Read("Bin8", 0, HKEY_CURRENT_USER); }), 234u);
    EXPECT_EQ(RaisedMessage([&] { reg_.Read("Bin4", 0.0, HKEY_CURRENT_USER); }), tooFew);
    EXPECT_EQ(RaisedMessage([&] { reg_.Read("Dword", 0.0, HKEY_CURRENT_USER); }), wrongType);
    EXPECT_EQ(RaisedMessage([&] { reg_.Read("Short", 0, HKEY_CURRENT_USER); }), tooFew);
    EXPECT_EQ(RaisedMessage([&] { reg_.Read("Dword", "", HKEY_CURRENT_USER); }), wrongType);

    // The binary read: a missing value raises 2, a text reads as nothing.
    platform::ScopedKey key(reg_.OpenKey("", false, HKEY_CURRENT_USER, 0));
    unsigned char* data = reinterpret_cast<unsigned char*>(&data);
    unsigned long size = 99;
    EXPECT_EQ(RaisedCode([&] { reg_.ReadBinary(key.get(), "Missing", &data, &size); }), 2u);
    EXPECT_EQ(data, nullptr);
    reg_.ReadBinary(key.get(), "Sz", &data, &size);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(RaisedCode([&] { reg_.ReadInteger(key.get(), "Missing"); }), 2u);
}

TEST_F(RegistryExTest, WithoutAdministratorRightsMachineValuesAreReadOnly) {
    reg_.Write("Service\\NewParameter", 1, HKEY_LOCAL_MACHINE);
    AsUser();
    EXPECT_EQ(reg_.Access(HKEY_LOCAL_MACHINE, 0), unsigned(KEY_READ));
    EXPECT_EQ(reg_.Access(HKEY_LOCAL_MACHINE, 1), unsigned(KEY_READ | KEY_WRITE));
    EXPECT_EQ(reg_.Access(HKEY_CURRENT_USER, 0), unsigned(KEY_ALL_ACCESS));
    EXPECT_EQ(reg_.Read("Service\\NewParameter", 0, HKEY_LOCAL_MACHINE), 1);
    EXPECT_EQ(RaisedCode([&] { reg_.Read("Service\\Missing", 5, HKEY_LOCAL_MACHINE); }), 5u);
    EXPECT_FALSE(reg_.ValueExists("Service\\Missing", HKEY_LOCAL_MACHINE));
    EXPECT_EQ(RaisedCode([&] { reg_.Read("Other\\Value", 5, HKEY_LOCAL_MACHINE); }), 5u);
    EXPECT_EQ(RaisedCode([&] { reg_.Write("Service\\NewParameter", 0, HKEY_LOCAL_MACHINE); }), 5u);
    EXPECT_EQ(reg_.Read("Service\\NewParameter", 0, HKEY_LOCAL_MACHINE), 1);
}

TEST_F(RegistryExTest, DeleteRemovesAKeyTreeOrOneValue) {
    reg_.Write("Forms\\Main\\Top", 1, HKEY_CURRENT_USER);
    reg_.Write("Forms\\Main\\Grid\\Deep\\X", 2, HKEY_CURRENT_USER);
    reg_.Write("Allgemein\\LastMacAddress", "00:06:98", HKEY_CURRENT_USER);
    reg_.Write("Allgemein\\Other", 3, HKEY_CURRENT_USER);

    reg_.Delete("Forms\\Main", HKEY_CURRENT_USER);
    EXPECT_FALSE(reg_._KeyExists(AnsiString(kAppKey) + "\\Forms\\Main", HKEY_CURRENT_USER));
    EXPECT_TRUE(reg_._KeyExists(AnsiString(kAppKey) + "\\Forms", HKEY_CURRENT_USER));

    reg_.Delete("Allgemein\\LastMacAddress", HKEY_CURRENT_USER);
    EXPECT_FALSE(reg_.ValueExists("Allgemein\\LastMacAddress", HKEY_CURRENT_USER));
    EXPECT_TRUE(reg_.ValueExists("Allgemein\\Other", HKEY_CURRENT_USER));

    reg_.Delete("Nowhere\\Nothing", HKEY_CURRENT_USER);
    reg_.Delete("Allgemein\\Nothing", HKEY_CURRENT_USER);
    reg_.Delete("", HKEY_CURRENT_USER);
    reg_.Delete("\\", HKEY_CURRENT_USER);
    EXPECT_TRUE(reg_.ValueExists("Allgemein\\Other", HKEY_CURRENT_USER));

    platform::ScopedKey key(reg_.OpenKey("Allgemein", false, HKEY_CURRENT_USER, 0));
    TRegKeyInfo info = reg_.GetKeyInfo(key.get());
    EXPECT_EQ(info.NumValues, 1);
    EXPECT_EQ(info.NumSubKeys, 0);
    EXPECT_EQ(info.MaxValueLen, 5);
    EXPECT_EQ(info.MaxDataLen, 4);
}

TEST_F(RegistryExTest, TheApplicationKeyFollowsTheTitle) {
    reg_.Write("Wert", 1, HKEY_CURRENT_USER);
    platform::SetApplicationTitle("Anderer Titel");
    EXPECT_EQ(reg_.ApplicationKey(), "Software\\Dovrane System GmbH\\Anderer Titel");
    EXPECT_FALSE(reg_.ValueExists("Wert", HKEY_CURRENT_USER));
    reg_.Write("Wert", 2, HKEY_CURRENT_USER);
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, "Software\\Dovrane System GmbH\\Anderer Titel", "Wert").data,
              std::string("\2\0\0\0", 4));
    platform::SetApplicationTitle("Taldo Test");
    EXPECT_EQ(reg_.Read("Wert", 0, HKEY_CURRENT_USER), 1);
}

TEST_F(RegistryExTest, AnotherApplicationsKey) {
    const AnsiString installer = "Zarn Downloadterminal";
    EXPECT_FALSE(reg_.ValueExists(installer, "Install\\Locale", HKEY_LOCAL_MACHINE));
    EXPECT_EQ(
        RaisedCode([&] { reg_.Read(installer, "Install\\Locale", 0, HKEY_LOCAL_MACHINE, 1); }), 2u);
    EXPECT_FALSE(reg_._KeyExists("Software\\Dovrane System GmbH\\Zarn Downloadterminal",
                                 HKEY_LOCAL_MACHINE));
    // The installer writes its key as it is, open to nobody.
    PutRaw(HKEY_LOCAL_MACHINE, "Software\\Dovrane System GmbH\\Zarn Downloadterminal\\Install",
           "Locale", REG_DWORD, std::string("\x07\x04\0\0", 4));
    EXPECT_EQ(reg_.Read(installer, "Install\\Locale", 0, HKEY_LOCAL_MACHINE, 1), 0x0407);

    // The service's key, written by an administrator, stays writable for the programs' group.
    const AnsiString service = "TaldoDownloadService";
    reg_.Write(service, "Service\\IniFilePath", "/var/lib/Norvale/x.ini", HKEY_LOCAL_MACHINE);
    reg_.Write(service, "Service\\NewParameter", true, HKEY_LOCAL_MACHINE);
    struct stat st {};
    ASSERT_EQ(::stat((platform::MachineRegistryFolder() +
                      "/Software/Dovrane System GmbH/TaldoDownloadService/Service")
                         .c_str(),
                     &st),
              0);
    EXPECT_EQ(st.st_mode & 07777, 02775u);
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u);

    AsUser();
    reg_.Write(service, "Service\\NewParameter", 0, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reg_.Read(service, "Service\\NewParameter", 1, HKEY_LOCAL_MACHINE, 0), 0);
    EXPECT_EQ(reg_.Read(service, "Service\\Added", 9, HKEY_LOCAL_MACHINE, 0), 9);
    EXPECT_TRUE(reg_.ValueExists(service, "Service\\Added", HKEY_LOCAL_MACHINE));
    // Deleting opens the key for reading only.
    EXPECT_EQ(RaisedCode([&] { reg_.Delete(service, "Service\\Added", HKEY_LOCAL_MACHINE); }), 5u);
    EXPECT_EQ(RaisedCode([&] { reg_.Write(installer, "Install\\Locale", 1, HKEY_LOCAL_MACHINE); }),
              5u);
    SetUserDatabase(nullptr);
    reg_.Delete(service, "Service\\Added", HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg_.ValueExists(service, "Service\\Added", HKEY_LOCAL_MACHINE));
    reg_.Delete(service, "Service", HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg_.ValueExists(service, "Service\\IniFilePath", HKEY_LOCAL_MACHINE));
}

TEST_F(RegistryExTest, TwoProcessesReadingDefaultsAndWritingLoseNothing) {
    const int kRounds = 60;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    auto body = [&](const char* who) {
        for (int i = 0; i < kRounds; ++i) {
            AnsiString n = IntToStr(i);
            reg_.Read(AnsiString("Shared\\") + who + "D" + n, i, HKEY_LOCAL_MACHINE);
            reg_.Write(AnsiString("Shared\\") + who + "W" + n, "x", HKEY_LOCAL_MACHINE);
        }
    };
    if (child == 0) {
        body("C");
        ::_exit(0);
    }
    body("P");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    platform::ScopedKey key(reg_.OpenKey("Shared", false, HKEY_LOCAL_MACHINE, 0));
    EXPECT_EQ(reg_.GetKeyInfo(key.get()).NumValues, 4 * kRounds);
    EXPECT_EQ(reg_.Read("Shared\\CD17", 0, HKEY_LOCAL_MACHINE), 17);
}

}  // namespace
