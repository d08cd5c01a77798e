// The terminal simulator with a folder of files, and a directory walk for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "link/ASYN.h"
#include "testing/TerminalSimulator.h"
#include "testing/TestRoot.h"

namespace link_test {

struct SimulatorFixture {
    testing_support::TestRoot root;
    std::string folder = root / "terminal";
    testing_support::TerminalSimulator sim{MakeOptions(folder, root / "out")};
    std::map<std::string, std::string> contents;

    static testing_support::TerminalOptions MakeOptions(const std::string& folder,
                                                        const std::string& out) {
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(out);
        testing_support::TerminalOptions options;
        options.folder = folder;
        return options;
    }
    std::string Out() const { return root / "out"; }
    void AddFile(const std::string& name, size_t size) {
        std::string bytes;
        for (size_t i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>((i * 31 + name.size()) % 256));
        testing_support::WriteTextFile(folder + "/" + name, bytes);
        contents[name] = bytes;
    }
    const std::string& Content(const std::string& name) { return contents[name]; }
};

// Identify against the simulator's defaults (device id, firmware 353).
inline void ExpectIdentify(TKommConnection& conn) {
    AnsiString identity;
    uint16_t version = 0;
    ASSERT_TRUE(KommIdentify(conn, &identity, &version)) << conn.Status;
    EXPECT_EQ(identity, "02:00:00:12:AB:CD");
    EXPECT_EQ(version, 353);
}

struct WalkEntry {
    uint32_t size = 0, flag = 0, time = 0;
    WideString name;
};

// The terminal's list of files, with names read as the loader reads them.
inline std::vector<WalkEntry> Walk(TKommConnection& conn, int wide) {
    std::vector<WalkEntry> entries;
    char buffer[270];
    int found = 0;
    EXPECT_TRUE(KommFindFirst(conn, buffer, sizeof buffer, &found, wide)) << conn.Status;
    while (found) {
        KommDirEntry e;
        std::memcpy(&e, buffer, sizeof e);
        WalkEntry w{e.Size, e.Flag, e.Time, KommDirEntryName(e, wide)};
        entries.push_back(w);
        if (!KommFindNext(conn, buffer, sizeof buffer, &found, wide)) {
            ADD_FAILURE() << "find next: " << conn.Status;
            break;
        }
    }
    return entries;
}

}  // namespace link_test
