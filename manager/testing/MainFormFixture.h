// The main window's test fixture: a TALDO_ROOT of its own with the program folder of version V353
// (the defaults table in it; ExpectedServiceImagePath looks beside it), the global RegistryEx and
// IniFileEx ("TaldoDownloadV353.INI" in the shared data folder), the application's title and
// name, the built-in language, the main-thread glue and scripted message boxes; TMainForm is
// made in it by Make (its start timer stopped, so a test runs the start check itself).
// Terminal rows are written to the table file through a TTabellen of the test's own, as another
// program would. LogLines reads one of the window's two logs.
//
// Main thread only.
#pragma once

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DataFolders.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "manager/MainThreadGlue.h"
#include "manager/MainUnit.h"
#include "manager/QtControls.h"
#include "platform/Application.h"
#include "platform/LanguagePack.h"
#include "platform/Locations.h"
#include "platform/MemTable.h"
#include "platform/MessageBox.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/TestRoot.h"

namespace widget_testing {

// The lines of a log without their time stamp (or the blanks of a further line): "!" in front of
// a red one, "----" for a separator.
inline std::vector<std::string> LogLines(QPlainTextEdit& edit) {
    constexpr size_t kPrefix = 19;
    manager::TQtRichEdit log(edit);
    std::vector<std::string> lines;
    for (int i = 0; i < log.LineCount(); ++i) {
        const std::string line = log.Line(i);
        std::string text = line.size() > kPrefix ? line.substr(kPrefix) : "";
        if (text == std::string(60, '-')) text = "----";
        lines.push_back((log.IsRed(i) ? "!" : "") + text);
    }
    return lines;
}

class MainFormFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        programFolder = root / "opt/taldo/Manager";
        std::filesystem::create_directories(programFolder);
        std::filesystem::copy_file(
            platform::JoinPath(platform::ProgramFolder(), "VorgabenV353.TAB"),
            programFolder + "/VorgabenV353.TAB");
        SetProgramPathForTesting(programFolder + "/TaldoDownloadV353");
        platform::LanguagePack().Load(platform::LanguageModuleFolder());
        if (platform::LanguagePack().CurrentLocale() != platform::kNativeLocale)
            platform::LanguagePack().SwitchToLocale(platform::kNativeLocale);
        platform::SetApplicationTitle("Taldo Downloader");
        platform::SetApplicationName("Taldo Downloader");
        data = AllUserDataFolder("Norvale");
        IniFileEx = new TIniFileEx(data + "/TaldoDownloadV353.INI");
        RegistryEx = new TRegistryEx;
        ServiceLoginEnabled = 0;
        glue = std::make_unique<manager::TMainThreadGlue>();
        boxes = std::make_unique<platform::ScriptedMessageBoxes>();
    }

    void TearDown() override {
        form.reset();
        boxes.reset();
        glue.reset();
        delete RegistryEx;
        RegistryEx = nullptr;
        delete IniFileEx;
        IniFileEx = nullptr;
        ServiceLoginEnabled = 0;
        SetProgramPathForTesting("");
    }

    // Makes the main window with the command line (after the program's name).
    TMainForm& Make(const std::vector<AnsiString>& arguments = {}) {
        form = CreateMainForm(arguments);
        form->ProgrammStartTimer->stop();
        return *form;
    }
    // Closes and deletes the window as the program's end does; false when it stayed open.
    bool CloseForm() {
        if (!form->close()) return false;
        form.reset();
        return true;
    }

    // Writes a terminal row into the table file: the defaults, kind (VerbindungsArt) and name,
    // then set.
    void AddTerminal(const AnsiString& mac, int kind = 2, const AnsiString& name = "",
                     const std::function<void(platform::MemTable&)>& set = nullptr) {
        TTabellen tables(&TablesMutex);
        tables.OpenTables(true);
        tables.LockAndInsert();
        platform::MemTable& row = tables.TaldoTerminals;
        row.FieldByName("MACAddress").SetAsString(mac);
        row.FieldByName("VerbindungsArt").SetAsInteger(kind);
        row.FieldByName("IPAddress").SetAsString("127.0.0.1");
        if (!name.empty()) row.FieldByName("Bezeichnung").SetAsString(name);
        if (set) set(row);
        tables.PostAndUnlock();
    }
    std::string TableFile() const { return data + "/TaldoTerminalsV353.TAB"; }
    // The loader's transfer folder root/transfer, made and set in the ini file.
    void SetTransferFolder() {
        const std::string transfer = root / "transfer";
        std::filesystem::create_directories(transfer);
        IniFileEx->Write("Allgemein\\TransferVerzeichnis", transfer);
    }

    // The boxes shown so far: "caption|text" each.
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto& box : boxes->Boxes()) out.push_back(box.caption + "|" + box.text);
        return out;
    }

    testing_support::TestRoot root;
    std::string programFolder;
    AnsiString data;
    std::unique_ptr<manager::TMainThreadGlue> glue;
    std::unique_ptr<platform::ScriptedMessageBoxes> boxes;
    std::unique_ptr<TMainForm> form;
};

}  // namespace widget_testing
