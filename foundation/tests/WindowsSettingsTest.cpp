#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/Accounts.h"
#include "foundation/ExceptionEx.h"
#include "foundation/WindowsSettings.h"
#include "platform/Application.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

namespace {

using testing_support::RaisedCode;
using testing_support::RaisedMessage;

class FakeIdentity : public TUserDatabase {
  public:
    bool FindUser(const AnsiString&, TUserAccount&) override { return false; }
    bool FindGroup(const AnsiString&, unsigned&) override { return false; }
    unsigned EffectiveUserId() override { return 1000; }
};

void PutDword(const AnsiString& key, const AnsiString& name, uint32_t value) {
    platform::ScopedKey k;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, k.out()), 0);
    ASSERT_EQ(RegSetValueEx(k.get(), name, REG_DWORD, &value, 4), 0);
}

class WindowsSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetApplicationTitle("Taldo Test"); }
    void TearDown() override { SetUserDatabase(nullptr); }
    testing_support::TestRoot root_;
    TRegistryEx reg_;
    FakeIdentity user_;
};

TEST_F(WindowsSettingsTest, UserAccountControlIsOnOnlyForEnableLuaOne) {
    EXPECT_FALSE(reg_.IsUacEnabled());
    PutDword(kUacPolicyKey, "Other", 1);
    EXPECT_FALSE(reg_.IsUacEnabled());
    PutDword(kUacPolicyKey, "EnableLUA", 2);
    EXPECT_FALSE(reg_.IsUacEnabled());
    PutDword(kUacPolicyKey, "EnableLUA", 1);
    EXPECT_TRUE(reg_.IsUacEnabled());
}

TEST_F(WindowsSettingsTest, ImagePathGoesIntoTheServiceRecord) {
    EXPECT_EQ(RaisedMessage([&] { reg_.WriteImagePath("TaldoDownloadService", "/x"); }),
              "WriteImagePath failed");
    PutDword(ServiceRegistryKey("TaldoDownloadService"), "Start", 2);
    EXPECT_EQ(RaisedMessage([&] { reg_.WriteImagePath("", "/x"); }), "WriteImagePath failed");
    reg_.WriteImagePath("TaldoDownloadService", "\"/opt/taldo/Serv\" /X");
    platform::ScopedKey k;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, ServiceRegistryKey("taldodownloadservice"), KEY_READ,
                           k.out()),
              0);
    EXPECT_EQ(reg_.ReadString(k.get(), "ImagePath"), "\"/opt/taldo/Serv\" /X");
}

TEST_F(WindowsSettingsTest, FlagsAreValuesUnderTheApplicationKey) {
    EXPECT_EQ(reg_.LockWindowsRequired(), 0);
    EXPECT_TRUE(reg_.ValueExists("LockWindowsRequired", HKEY_LOCAL_MACHINE));
    reg_.LockWindowsRequired(1);
    EXPECT_EQ(reg_.LockWindowsRequired(), 1);
    EXPECT_FALSE(reg_.ApplicationRestore());
    EXPECT_FALSE(reg_.ValueExists("Registry\\RestoreAtStartup", HKEY_LOCAL_MACHINE));
    reg_.ApplicationRestore(1);
    EXPECT_TRUE(reg_.ApplicationRestore());
    EXPECT_FALSE(reg_.ApplicationBackup());
    reg_.ApplicationBackup(1);
    EXPECT_TRUE(reg_.ApplicationBackup());

    SetUserDatabase(&user_);
    const AnsiString rights = "'Adminstrator-Rechte' werden benötigt";
    EXPECT_EQ(RaisedMessage([&] { reg_.LockWindowsRequired(0); }), rights);
    EXPECT_EQ(RaisedMessage([&] { reg_.ApplicationBackup(0); }), rights);
    EXPECT_EQ(RaisedMessage([&] { reg_.ApplicationRestore(0); }), rights);
    EXPECT_EQ(reg_.LockWindowsRequired(), 1);
    EXPECT_TRUE(reg_.ApplicationBackup());
}

TEST_F(WindowsSettingsTest, WhatHasNoCounterpartSaysSo) {
    const std::function<void()> calls[] = {
        [&] { reg_.AutoLogin("u", "p"); },
        [&] { reg_.AutoLogin(); },
        [&] { reg_.AutoLoginUserName(); },
        [&] { reg_.AutoLoginOff(); },
        [&] { reg_.RegisterFileExt("tdd", "Taldo", 0); },
        [&] { reg_.FileExtRegistered("tdd"); },
        [&] { reg_.ShowRegistryEditor(); },
        [&] { reg_.Export(root_ / "x.RLM", HKEY_LOCAL_MACHINE); },
        [&] { reg_.ApplicationBackup({TRegistryEx::bkLocalMachine}, 1); },
        [&] { reg_.ApplicationRecover({TRegistryEx::bkCurrentUser}); },
    };
    for (const auto& call : calls) EXPECT_EQ(RaisedCode(call), 50u);
}

}  // namespace
