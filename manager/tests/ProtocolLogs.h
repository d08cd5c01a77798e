// What the viewer's tests share: logs written as the ring log's writer lays them out, and a
// fixture with the program's global objects in a temporary root.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "foundation/Tprotocol.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "testing/TestRoot.h"

namespace testing_support {

inline const std::string kProtocolHeader =
    "\"Numerator\",\"ErrorFlag\",\"Datum\",\"Vorgang\",\"Botschaft\",\"erweitert\","
    "\"Exception\"\r\n";

// A row as the writer lays it out (width 250).
inline std::string ProtocolRow(int n, const char* flag, const char* when,
                               const std::string& process, const std::string& message = "",
                               const std::string& extended = "") {
    std::string text = "\"" + std::string(flag) + "\",\"" + when + "\",\"" + process + "\",\"" +
                       message + "\",\"" + extended + "\",\"\"";
    return ProtokollStream::BuildRow(n, text, 250);
}

// The application title "Taldo Verwaltung", IniFileEx and RegistryEx in a temporary root, the
// log folder, scripted boxes.
class ProtocolFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetApplicationTitle("Taldo Verwaltung");
        IniFileEx = new TIniFileEx(root / "prog.ini");
        RegistryEx = new TRegistryEx;
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        delete RegistryEx;
        RegistryEx = nullptr;
        delete IniFileEx;
        IniFileEx = nullptr;
        platform::SetApplicationTitle("");
        platform::SetCurrentStrings(nullptr);
    }
    // The log "Svc" of the folder.
    std::string LogFile() const { return folder + "/PROTOCOL-Svc.CSV"; }

    TestRoot root;
    std::string folder = root / "var/lib/Norvale";
    platform::ScriptedMessageBoxes boxes;
};

}  // namespace testing_support
