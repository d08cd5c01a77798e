// End to end in a root of its own, the window offscreen beside the real service and the terminal
// simulator: the README's first terminal, step by step (simulator and service started by the
// README's commands, no box while this installation's service runs in the foreground, the
// terminal added in the window, its configuration's dialogue ending in red for the restart, its
// file in the folder for downloaded files), and the captions the README quotes in both
// languages; an edit of a terminal while the service downloads from it, whose save keeps the
// service's download time; the service started before the program's first start keeps its
// settings and its log rows.
#include <gtest/gtest.h>
#include <signal.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/DataFolders.h"
#include "foundation/ProgramNames.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"
#include "platform/LanguagePack.h"
#include "platform/Locations.h"
#include "platform/ServiceHost.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"
#include "testing/Processes.h"
#include "testing/TerminalSimulator.h"

using widget_testing::MainFormFixture;
using widget_testing::WaitUntil;

namespace {

constexpr const char* kDevice = "02:00:00:12:AB:CD";  // the simulator's

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The indented command lines of the README's section with the heading, in their order.
std::vector<std::string> SectionCommands(const std::string& heading) {
    const std::string readme =
        testing_support::ReadTextFile(Env("TALDO_SOURCE_DIR") + "/README.md");
    const size_t start = readme.find("\n## " + heading + "\n");
    if (start == std::string::npos) return {};
    const std::string section = readme.substr(start + 1, readme.find("\n## ", start + 1) - start);
    std::vector<std::string> commands;
    size_t at = 0;
    while (at < section.size()) {
        const size_t end = std::min(section.find('\n', at), section.size());
        const std::string line = section.substr(at, end - at);
        const size_t text = line.find_first_not_of(' ');
        // Commands are indented four columns deeper than the list's text.
        if (text != std::string::npos && text >= 7) commands.push_back(line.substr(text));
        at = end + 1;
    }
    return commands;
}

class MainFirstTerminal : public MainFormFixture {
  protected:
    void SetUp() override {
        MainFormFixture::SetUp();
        // The folder for downloaded files as the settings page makes it at the first start.
        transfer = data + "/Downloaded Files";
        std::filesystem::create_directories(transfer);
        IniFileEx->Write("Allgemein\\TransferVerzeichnis", transfer);
    }
    void TearDown() override {
        service.Signal(SIGTERM);
        service.Wait();
        simulator.Kill();
        MainFormFixture::TearDown();
    }
    // The settings signal of "&Speichern" as the service reads it.
    void SignalTheServiceOnSave(TMainForm& f) {
        f.SaveSettingsStep = [](bool) {
            RegistryEx->Write("TaldoDownloadService", "Service\\NewParameter", 1,
                              HKEY_LOCAL_MACHINE);
        };
    }
    // A field of the terminal as the table file holds it now.
    std::string Stored(const char* field) {
        TTabellen tables(&TablesMutex);
        tables.OpenTables(true);
        if (!tables.TaldoTerminals.Locate("MACAddress", platform::Variant(kDevice))) return "";
        return tables.TaldoTerminals.FieldByName(field).AsString();
    }

    std::string transfer;
    testing_support::ProgramProcess simulator, service;
};

// The service runs first on its own settings file; the program's first start then registers its
// own settings file for it.
class ServiceFirst : public MainFormFixture {
  protected:
    void TearDown() override {
        service.Signal(SIGTERM);
        service.Wait();
        MainFormFixture::TearDown();
    }
    // This installation's service program (a link to the build's) in the foreground.
    void StartService(const std::string& stem) {
        const std::string program = programFolder + "/TaldoDownloadServV353";
        if (!std::filesystem::is_symlink(program))
            std::filesystem::create_symlink(
                platform::JoinPath(platform::ProgramFolder(), "TaldoDownloadServV353"), program);
        service.Start({program}, root / stem);
    }
    bool StopService() {
        service.Signal(SIGTERM);
        return service.Wait() == 0;
    }
    std::string Log() const {
        std::string bytes;
        platform::ReadWholeFile(data + "/PROTOCOL-TaldoDownloadService.CSV", bytes);
        return bytes;
    }
    testing_support::ProgramProcess service;
};

}  // namespace

TEST_F(MainFirstTerminal, TheReadmesFirstTerminalArrivesInTheTransferFolder) {
    const std::string build = Env("TALDO_TEST_BINARY_DIR");
    const std::vector<std::string> commands = SectionCommands("The first terminal");
    ASSERT_EQ(commands.size(), 7u);
    ASSERT_EQ(commands[2], "build/release/manager/TaldoDownloadV353 &");
    // 2. The program, beside the build's link to the service program, and its first start's check
    // 500 ms later (as root: the settings file is registered for the service).
    std::filesystem::create_symlink(build + "/manager/TaldoDownloadServV353",
                                    programFolder + "/TaldoDownloadServV353");
    platform::InstallLanguageModules(build + "/manager");  // as the program's start does
    TMainForm& f = Make();
    SignalTheServiceOnSave(f);
    f.ProgrammStartTimerTimer();
    ASSERT_EQ(Boxes(), std::vector<std::string>{});
    // 3. The terminal on any free port instead of 8000.
    const std::string terminal = root / "terminal";
    auto local = [&](std::string command) {
        command = Replaced(command, "build/release", build);
        command = Replaced(command, "/tmp/terminal", terminal);
        return Replaced(command, "--port 8000", "--port 0");
    };
    ASSERT_EQ(system(local(commands[3]).c_str()), 0) << commands[3];
    simulator.Start({"/bin/sh", "-c", "exec " + local(commands[4])}, root / "simulator");
    int port = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string out = simulator.Output();
        const size_t at = out.find("READY port=");
        if (at != std::string::npos) port = std::stoi(out.substr(at + 11));
        return port > 0;
    })) << simulator.Errors();
    // 4.
    ASSERT_EQ(commands[5], "scripts/run-service.sh");
    service.Start({"/bin/sh", "-c", "cd \"$0\" && exec " + commands[5], Env("TALDO_SOURCE_DIR")},
                  root / "service", {"TALDO_BUILD_DIR=" + build});
    ASSERT_TRUE(WaitUntil(
        [] {
            return platform::QueryServiceStatus("TaldoDownloadService").State ==
                   platform::SERVICE_RUNNING;
        },
        60000))
        << service.Errors();
    // 5.
    f.EinfuegenButton->click();
    ASSERT_EQ(f.PageControl->currentIndex(), kParameter1Page);
    f.MACAddressEdit->selectAll();
    QTest::keyClicks(f.MACAddressEdit, kDevice);
    QTest::keyClicks(f.BezeichnungEdit, "Simulator");
    f.PageControl->setCurrentIndex(kParameter3Page);
    ASSERT_EQ(f.VerbindungsArtComboBox->currentText(), "TCP/IP");
    f.IPAddressEdit->selectAll();
    QTest::keyClicks(f.IPAddressEdit, "127.0.0.1");
    f.TCPDatenPortEdit->selectAll();
    QTest::keyClicks(f.TCPDatenPortEdit, QString::number(port));
    f.UebernehmenButton->click();
    ASSERT_EQ(Boxes(), std::vector<std::string>{});
    // The first polled terminal runs the start check again: the service of this installation
    // runs in the foreground, so no box says it is missing.
    EXPECT_TRUE(f.ProgrammStartTimer->isActive());
    EXPECT_TRUE(WaitUntil([&] { return !f.ProgrammStartTimer->isActive(); }));
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_GT(f.LastAliveTime, 0.0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::string bytes;
            return platform::ReadWholeFile(transfer + "/C_0001.DDD", bytes) &&
                   bytes == "Fahrerkarte\n";
        },
        60000))
        << service.Output() << service.Errors() << simulator.Output();
    // The configuration went first; its dialogue ended in red while the terminal restarted, and
    // the service's error log has the row.
    auto red = [&](const std::string& text) {
        for (const std::string& line : widget_testing::LogLines(*f.PollingRichEdit))
            if (line.rfind("!", 0) == 0 && line.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(WaitUntil([&] { return red("Warte auf Neustart ..."); })) << service.Output();
    EXPECT_TRUE(red("Gerät zur Zeit beschäftigt"));
    EXPECT_NE(
        testing_support::ReadTextFile(data + "/PROTOCOL-TaldoDownloadService.CSV").find("\"*\",\""),
        std::string::npos);
    EXPECT_NE(testing_support::ReadTextFile(data + "/PROTOCOL-TaldoDownloadService.CSV")
                  .find("Warte auf Neustart ..."),
              std::string::npos);
    EXPECT_EQ(commands[6], "ls \"$TALDO_ROOT/var/lib/Norvale/Downloaded Files\"");
    EXPECT_EQ(transfer, Env("TALDO_ROOT") + "/var/lib/Norvale/Downloaded Files");
}

// The captions the README's first terminal quotes are the program's, in German and, beside them,
// in English (the English module's text of the same number).
TEST(FirstTerminalReadme, QuotesTheProgramsCaptionsInGermanAndEnglish) {
    const std::string source = Env("TALDO_SOURCE_DIR");
    const std::string readme = testing_support::ReadTextFile(source + "/README.md");
    const size_t start = readme.find("\n## The first terminal\n");
    ASSERT_NE(start, std::string::npos);
    const std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);
    std::string flat;  // the section's lines joined, indentation dropped
    for (size_t at = 0; at < section.size();) {
        const size_t end = std::min(section.find('\n', at), section.size());
        const std::string line = section.substr(at, end - at);
        const size_t text = line.find_first_not_of(' ');
        if (text != std::string::npos) flat += (flat.empty() ? "" : " ") + line.substr(text);
        at = end + 1;
    }
    std::map<int, std::string> english;
    std::istringstream module(
        testing_support::ReadTextFile(source + "/resources/lang/Taldo.EN.lng"));
    for (std::string line; std::getline(module, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos && std::isdigit(line[0]))
            english[std::stoi(line.substr(0, eq))] = line.substr(eq + 1);
    // Each quoted German caption, then its English one in brackets or after a comma.
    for (int id : {70510, 70502, 70504, 70513, 70507, 72004, 70508, 70527, 70528, 50119, 30054}) {
        const std::string german = "\"" + LoadStr(id) + "\"", en = "\"" + english[id] + "\"";
        const size_t at = flat.find(german);
        ASSERT_NE(at, std::string::npos) << german;
        const size_t next = flat.find(en, at + german.size());
        EXPECT_NE(next, std::string::npos) << german << " " << en;
        EXPECT_LT(next, at + german.size() + 80) << german << " " << en;
    }
}

// The operator's edit is open while the service downloads and posts the terminal's download
// time; the save keeps the service's time and adds the operator's name.
TEST_F(MainFirstTerminal, AnEditWhileTheServiceDownloadsKeepsTheServicesChanges) {
    testing_support::TerminalOptions options;
    options.folder = root / "terminal";
    std::filesystem::create_directories(options.folder);
    testing_support::WriteTextFile(options.folder + "/C_0002.DDD", "Unternehmenskarte");
    options.deviceId = kDevice;
    testing_support::TerminalSimulator terminal(options);
    const int port = terminal.ListenTcp();
    AddTerminal(kDevice, 2, "alt", [&](platform::MemTable& row) {
        row.FieldByName("TCPDatenPort").SetAsInteger(port);
        row.FieldByName("TransmitConfig").SetAsBoolean(false);
    });
    TMainForm& f = Make();
    f.ProgrammStartTimerTimer();          // the settings file registered for the service
    const size_t boxes = Boxes().size();  // the service is not installed: the start check says so
    f.AendernButton->click();
    f.BezeichnungEdit->selectAll();
    QTest::keyClicks(f.BezeichnungEdit, "Operator");

    service.Start({platform::JoinPath(platform::ProgramFolder(), "TaldoDownloadServV353")},
                  root / "service");
    ASSERT_TRUE(
        WaitUntil([&] { return Stored("LastCompleteDownLoad") != DateTimeToStr(0.0); }, 60000))
        << service.Output() << service.Errors();
    const std::string downloaded = Stored("LastCompleteDownLoad");
    EXPECT_EQ(f.BezeichnungEdit->text(), "Operator");  // the edit is still open
    f.UebernehmenButton->click();
    EXPECT_EQ(Boxes().size(), boxes) << Boxes().back();
    EXPECT_EQ(Stored("Bezeichnung"), "Operator");
    EXPECT_EQ(Stored("LastCompleteDownLoad"), downloaded);
    std::string bytes;
    EXPECT_TRUE(platform::ReadWholeFile(transfer + "/C_0002.DDD", bytes));
}

// The README's order with the service started first: the program's first start registers its
// settings file for the service, which after its next start still has its transfer folder and
// polling cycle, and writes its log after the rows of its first run, not over them.
TEST_F(ServiceFirst, TheProgramsFirstStartCostsTheServiceNeitherItsSettingsNorItsLog) {
    testing_support::TerminalOptions options;
    options.folder = root / "terminal";
    std::filesystem::create_directories(options.folder);
    testing_support::WriteTextFile(options.folder + "/C_0001.DDD", "erste");
    options.deviceId = kDevice;
    testing_support::TerminalSimulator terminal(options);
    const int port = terminal.ListenTcp();
    AddTerminal(kDevice, 2, "", [&](platform::MemTable& row) {
        row.FieldByName("TCPDatenPort").SetAsInteger(port);
        row.FieldByName("TransmitConfig").SetAsBoolean(false);
    });
    // What the operator told the service in its own settings file.
    const std::string files = root / "Dateien vom Terminal";
    std::filesystem::create_directories(files);
    TIniFileEx own(data + "/TaldoDownload.INI");
    own.Write("Allgemein\\TransferVerzeichnis", files);
    own.Write("Allgemein\\PollingZyklusProTerminalSek", 7);
    own.Write("Protocol\\TaldoDownloadService\\ColumnWidth", 300);
    ASSERT_FALSE(std::filesystem::exists(IniFileEx->FileName));

    StartService("first");
    auto arrived = [&](const std::string& name) {
        return WaitUntil([&] { return std::filesystem::exists(files + "/" + name); }, 60000);
    };
    ASSERT_TRUE(arrived("C_0001.DDD")) << service.Output() << service.Errors();

    // The program's first start, as root: its settings file starts from the service's and is
    // registered for it.
    TMainForm& f = Make();
    EXPECT_EQ(f.TransferFolderEdit->text().toStdString(), files);
    EXPECT_EQ(f.PollingZyklusEdit->text().toStdString(), "7");
    f.ProgrammStartTimerTimer();
    ASSERT_EQ(ServiceIniFileName(), IniFileEx->FileName);

    // The service goes on writing its old settings file until it is started again.
    ASSERT_TRUE(StopService()) << service.Errors();
    const std::string firstRun = Log();
    ASSERT_GE(firstRun.size(), 79u + 2 * 300u);  // its start and its end at least
    ASSERT_EQ((firstRun.size() - 79) % 300, 0u);
    // A new file on the terminal, which is due again at once.
    testing_support::WriteTextFile(options.folder + "/C_0002.DDD", "zweite");
    {
        TTabellen tables(&TablesMutex);
        tables.OpenTables(true);
        ASSERT_TRUE(tables.TaldoTerminals.Locate("MACAddress", platform::Variant(kDevice)));
        tables.LockAndEdit();
        tables.TaldoTerminals.FieldByName("LastCompleteDownLoad").Clear();
        tables.PostAndUnlock();
    }
    StartService("second");
    EXPECT_TRUE(arrived("C_0002.DDD")) << service.Output() << service.Errors();
    ASSERT_TRUE(StopService()) << service.Errors();

    EXPECT_EQ(IniFileEx->Read("Allgemein\\TransferVerzeichnis", ""), files);
    EXPECT_EQ(IniFileEx->Read("Allgemein\\PollingZyklusProTerminalSek", 0), 7);
    const std::string log = Log();
    EXPECT_EQ(log.substr(0, firstRun.size()), firstRun);  // every row of the first run
    EXPECT_GT(log.size(), firstRun.size());               // and the second run's after them
    EXPECT_EQ((log.size() - 79) % 300, 0u);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
}
