// The terminal tables' test fixture: a program folder of its own holding the shipped defaults
// file, the shared data folder and the settings file, all below a temporary root.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/DataFolders.h"
#include "foundation/TIniFileEx.h"
#include "platform/Locations.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/FastRoot.h"

namespace tables_test {

class Tables : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root / "var/lib");
        std::filesystem::create_directories(root / "opt/taldo");
        shipped = platform::JoinPath(platform::ProgramFolder(), "VorgabenV353.TAB");
        std::filesystem::copy_file(shipped, root / "opt/taldo/VorgabenV353.TAB");
        SetProgramPathForTesting(root / "opt/taldo/TaldoDownloadV353");
        data = AllUserDataFolder("Norvale");
        IniFileEx = new TIniFileEx(data + "/TaldoDownloadV353.INI");
    }
    void TearDown() override {
        delete IniFileEx;
        IniFileEx = nullptr;
        SetProgramPathForTesting("");
    }

    // Inserts a terminal with the given device id and saves.
    static void AddTerminal(TTabellen& t, const AnsiString& mac) {
        t.LockAndInsert();
        t.TaldoTerminals.FieldByName("MACAddress").SetAsString(mac);
        t.PostAndUnlock();
    }

    testing_support::FastRoot root;  // thousands of saves stay quick
    AnsiString shipped, data;
};

}  // namespace tables_test
