// A root of its own for a benchmark: the program folder with the defaults table (the table
// files carry the version V353), the transfer folder, and IniFileEx on an ini file of the shared
// data folder "Norvale" that names the transfer folder; rows of the terminal table on demand.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>

#include "foundation/TIniFileEx.h"
#include "foundation/Tools.h"
#include "platform/Locations.h"
#include "platform/MemTable.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/TestRoot.h"

struct BenchRoot {
    testing_support::TestRoot root;

    explicit BenchRoot(const char* iniName) {
        std::filesystem::create_directories(root / "opt/taldo");
        std::filesystem::create_directories(root / "transfer");
        std::filesystem::copy_file(
            platform::JoinPath(platform::ProgramFolder(), "VorgabenV353.TAB"),
            root / "opt/taldo/VorgabenV353.TAB");
        SetProgramPathForTesting(root / "opt/taldo/TaldoDownloadServV353");
        IniFileEx = new TIniFileEx(AllUserDataFolder("Norvale") + "/" + iniName);
        IniFileEx->Write("Allgemein\\TransferVerzeichnis", root / "transfer");
    }
    ~BenchRoot() {
        delete IniFileEx;
        IniFileEx = nullptr;
        SetProgramPathForTesting("");
    }
    BenchRoot(const BenchRoot&) = delete;
    BenchRoot& operator=(const BenchRoot&) = delete;

    // Adds n rows to the terminal table file: row i gets the device id "02:01:" and the four
    // bytes of i, TCP/IP on 127.0.0.1, no job flag, then fill(i, row) sets the rest.
    void AddRows(int n, const std::function<void(int, platform::MemTable&)>& fill) {
        TTabellen tables(&TablesMutex);
        tables.OpenTables(true);
        platform::MemTable& t = tables.TaldoTerminals;
        for (int i = 0; i < n; ++i) {
            t.Insert();
            char mac[18];
            std::snprintf(mac, sizeof mac, "02:01:%02X:%02X:%02X:%02X", (i >> 24) & 255,
                          (i >> 16) & 255, (i >> 8) & 255, i & 255);
            t.FieldByName("MACAddress").SetAsString(mac);
            t.FieldByName("IPAddress").SetAsString("127.0.0.1");
            t.FieldByName("VerbindungsArt").SetAsInteger(2);
            t.FieldByName("TransmitConfig").SetAsBoolean(false);
            fill(i, t);
            t.Post();
        }
        tables.SaveTable(&t);
    }
};
