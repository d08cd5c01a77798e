// The jobs of a dialogue under the job lock, through the polling thread against the simulator:
// commissioning, configuration and firmware uploads with the commands in their order, the
// terminal's protocol file, and the job lock held by another thread.
#include <atomic>

#include "foundation/MutexSem.h"
#include "loader/TerminalConfig.h"
#include "loader/tests/LoaderTestSupport.h"
#include "platform/LanguagePack.h"
#include "platform/SharedFile.h"

using namespace loader_test;
using namespace testing_support;
using platform::MemTable;

namespace {

constexpr const char* kFactoryId = "00:06:98:30:00:00";

std::string Bytes(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 8)));
    return bytes;
}

// The simulator's requests that matter to the jobs, in order: "fetch" (first block of the
// protocol file), "prepare", "upload <name>" (first block), "flash", "activate", "restart", "end".
// A request that the link repeated counts once.
std::vector<std::string> Trace(const TerminalSimulator& sim) {
    std::vector<std::string> out;
    const auto add = [&](const std::string& step) {
        if (out.empty() || out.back() != step) out.push_back(step);
    };
    for (const TerminalEvent& e : sim.Events()) {
        switch (e.command) {
            case kCmdReadBlock:
            case kCmdReadBlockSized:
            case kCmdReadBlockWide:
                if (e.offset == 0 && e.name.find("NutProtocol.TXT") != std::string::npos)
                    add("fetch");
                break;
            case kCmdPrepareUpload:
                add("prepare");
                break;
            case kCmdUploadBlock:
                if (e.offset == 0) add("upload " + e.name);
                break;
            case kCmdFlashBootloader:
                add("flash");
                break;
            case kCmdActivateUpload:
                add("activate");
                break;
            case kCmdRestart:
                add("restart");
                break;
            case kCmdEndTransfer:
                add("end");
                break;
            default:
                break;
        }
    }
    return out;
}

// Holds LoaderMutex on the test's thread, as another loader thread's job would.
struct JobLockHeld {
    JobLockHeld() { EXPECT_TRUE(LoaderMutex.Access2(0)); }
    ~JobLockHeld() { LoaderMutex.Release(); }
};

// The process's current folder for the object's lifetime.
struct InFolder {
    explicit InFolder(const std::string& folder) {
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(old); }
    std::filesystem::path old = std::filesystem::current_path();
};

class LoaderJobs : public LoaderFixture {
  protected:
    void SetUp() override {
        LoaderFixture::SetUp();
        update = root / "update";
        protocol = root / "protocol";
        std::filesystem::create_directories(update + "/V353");
        std::filesystem::create_directories(protocol);
        IniFileEx->Write("Allgemein\\UpdateVerzeichnis", update);
        IniFileEx->Write("Allgemein\\ProtocolVerzeichnis", protocol);
        // One further language: "Language.EN".
        WriteTextFile(platform::LanguageModuleFolder() + "/Taldo.EN.lng",
                      "#locale=0x0009\n5010=Ready to download\n5011=Insert card\n");
        platform::LanguagePack().Load(platform::LanguageModuleFolder());
        // What the operator put there, and an older, longer "Nut.CFG".
        Operator("MmcLoad.Bin", Bytes(3000, 1));
        Operator("NutApp.Bin", Bytes(9000, 2));
        Operator("V353/NutApp.bin", Bytes(7000, 3));
        WriteTextFile(update + "/Nut.CFG", std::string(1000, 'x'));
    }
    void TearDown() override {
        LoaderFixture::TearDown();
        platform::LanguagePack().Load(root / "none");
    }

    void Operator(const std::string& name, const std::string& bytes) {
        WriteTextFile(update + "/" + name, bytes);
        sources["/UPDATE/" + platform::NameOfPath(name)] = bytes;
    }

    // Every file of the trace reached the terminal as it lies in the update folder (the files
    // the job wrote) or as the operator put it there.
    void ExpectUploadsWhole(const Terminal& terminal, const std::vector<std::string>& trace) {
        for (const std::string& step : trace) {
            if (step.rfind("upload ", 0) != 0) continue;
            const std::string name = step.substr(7);
            const std::string leaf = platform::NameOfPath(name);
            const auto known = sources.find(name);
            const std::string expected =
                known != sources.end() ? known->second : ReadTextFile(WrittenFile(leaf));
            EXPECT_EQ(ReadTextFile(terminal.files.folder + "/UPDATE/" + leaf), expected) << name;
        }
    }

    // The file the job wrote into the update folder for a name in any letter case.
    std::string WrittenFile(const std::string& name) {
        for (const auto& e : std::filesystem::directory_iterator(update))
            if (SameText(e.path().filename().string(), name)) return e.path().string();
        return update + "/" + name;
    }

    // The record of the row as the terminal must get it, without its creation time.
    std::string RecordOf(const AnsiString& mac) {
        std::string bytes;
        WithRow(mac, [&](MemTable& r) {
            TerminalConfig config;
            FillTerminalConfig(config, &r);
            bytes = config.Bytes();
        });
        return bytes.replace(20, 4, 4, '\0');
    }

    // The sign-of-life reports between the message that contains text and the next message.
    size_t ProgressAfter(const std::string& text) {
        size_t count = 0;
        bool inside = false;
        for (const Report& r : form.reports) {
            if (r.kind == "Message") {
                if (inside) break;
                inside = r.text.find(text) != std::string::npos;
            } else if (inside && r.kind == "NoErrors") {
                ++count;
            }
        }
        return count;
    }

    // The last reports of kinds Message, Break and Error.
    std::vector<std::string> LastReports(size_t n) {
        std::vector<std::string> out;
        for (const Report& r : form.reports)
            if (r.kind == "Message" || r.kind == "Break" || r.kind == "Error")
                out.push_back(r.kind + ": " + r.text);
        return std::vector<std::string>(out.end() - static_cast<long>(std::min(n, out.size())),
                                        out.end());
    }

    std::unique_ptr<Terminal> ComTerminal(const std::string& deviceId, uint16_t firmware) {
        auto t = MakeTerminal("com", deviceId, firmware);
        t->sim->AttachComPort(2);
        return t;
    }
    void AddComRow(const AnsiString& mac, const std::function<void(MemTable&)>& set) {
        AddRow(mac, set, [](MemTable& row) {
            row.FieldByName("VerbindungsArt").SetAsInteger(0);
            row.FieldByName("Comport").SetAsInteger(2);
        });
    }

    AnsiString update, protocol;
    std::map<std::string, std::string> sources;
};

struct JobCase {
    const char* name;
    bool com = false;  // a commissioning: over COM, the terminal reports the factory id
    uint16_t firmware = 353;
    std::vector<const char*> flags = {};
    const char* language = "EN";
    std::vector<std::string> absent = {};                         // operator files removed
    std::vector<std::pair<std::string, std::string>> moved = {};  // operator files renamed
    bool refuseRestart = false;
    bool updateFolderUnset = false;
    std::vector<std::string> trace = {};
    std::string error = {};  // beginning of the dialogue's error, after the device id
    const char* ok = nullptr;
    std::map<std::string, bool> after = {};
};

const std::string kUpdate = "/UPDATE/";
const std::string kRestartError = "Warte auf Neustart ...\nGerät zur Zeit beschäftigt";
const std::string kOpenError = "Win32-Fehler. Code: 2.";

std::vector<std::string> Uploads(std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const char* n : names) out.push_back("upload " + kUpdate + n);
    return out;
}
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const JobCase kJobCases[] = {
    {.name = "CommissioningAloneClearsTransmitConfigToo",
     .com = true,
     .flags = {"ErstInbetriebnahme", "TransmitConfig"},
     .trace = Join({{"prepare"},
                    Uploads({"NutInit.CFG", "Nut.CFG", "MmcLoad.Bin", "NutApp.Bin", "Language.EN"}),
                    {"flash", "activate", "restart"}}),
     .error = kRestartError,
     .ok = "Inbetriebnahme/Neuinitialisierung - Ok!",
     .after = {{"ErstInbetriebnahme", false}, {"TransmitConfig", false}}},
    {.name = "ProtocolFileFirstThenConfiguration",
     .flags = {"DownloadProtocol", "TransmitConfig"},
     .trace =
         Join({{"fetch", "prepare"}, Uploads({"Nut.CFG", "Language.EN"}), {"activate", "restart"}}),
     .error = kRestartError,
     .ok = "Konfiguration übertragen - Ok !",
     .after = {{"DownloadProtocol", false}, {"TransmitConfig", false}}},
    {.name = "AutomaticUpdateFromTheVersionFolder",
     .firmware = 352,
     .flags = {"TransmitUpdate", "TransmitAutoUpdate"},
     .trace = Join(
         {{"prepare"}, Uploads({"NutApp.bin", "Nut.CFG", "Language.EN"}), {"activate", "restart"}}),
     .error = kRestartError,
     .ok = "Softwareupdate übertragen - Ok !",
     .after = {{"TransmitUpdate", false}, {"TransmitAutoUpdate", true}}},
    {.name = "AutomaticUpdateWithoutTheVersionFolderFile",
     .firmware = 352,
     .flags = {"TransmitUpdate", "TransmitAutoUpdate"},
     .absent = {"V353/NutApp.bin"},
     .trace = {"prepare"},
     .error = "Programm-Datei '{update}/V353/NutApp.bin' für Auto-Update nicht gefunden\n",
     .after = {{"TransmitAutoUpdate", true}}},
    {.name = "FirmwareMissing",
     .flags = {"TransmitUpdate"},
     .absent = {"NutApp.Bin"},
     .trace = {"prepare"},
     .error = "Programm-Datei '{update}/NutApp.Bin' übertragen\n",
     .after = {{"TransmitUpdate", true}}},
    {.name = "BootLoaderMissing",
     .com = true,
     .flags = {"NeuInitialisierung"},
     .absent = {"MmcLoad.Bin"},
     .trace = Join({{"prepare"}, Uploads({"NutInit.CFG", "Nut.CFG"})}),
     .error = kOpenError,
     .after = {{"NeuInitialisierung", true}}},
    {.name = "NoFileForTheTerminalsLanguage",
     .flags = {"TransmitConfig"},
     .language = "DE",
     .trace = Join({{"prepare"}, Uploads({"Nut.CFG"})}),
     .error = kOpenError,
     .after = {{"TransmitConfig", true}}},
    {.name = "TerminalRefusesTheRestart",
     .flags = {"TransmitConfig"},
     .refuseRestart = true,
     .trace = Join({{"prepare"}, Uploads({"Nut.CFG", "Language.EN"}), {"activate", "restart"}}),
     .error = "System-Neustart\n",
     .after = {{"TransmitConfig", true}}},
    {.name = "FirmwareInOtherLetterCase",
     .flags = {"TransmitUpdate"},
     .moved = {{"NutApp.Bin", "nutapp.BIN"}},
     .trace = Join(
         {{"prepare"}, Uploads({"NutApp.Bin", "Nut.CFG", "Language.EN"}), {"activate", "restart"}}),
     .error = kRestartError,
     .ok = "Softwareupdate übertragen - Ok !",
     .after = {{"TransmitUpdate", false}}},
    {.name = "VersionFolderAndLanguageInOtherLetterCase",
     .firmware = 352,
     .flags = {"TransmitAutoUpdate"},
     .language = "en",
     .moved = {{"V353/NutApp.bin", "v353/NUTAPP.BIN"}},
     .trace = Join(
         {{"prepare"}, Uploads({"NutApp.bin", "Nut.CFG", "Language.en"}), {"activate", "restart"}}),
     .error = kRestartError,
     .ok = "Softwareupdate übertragen - Ok !",
     .after = {{"TransmitAutoUpdate", true}}},
    // Nothing is written before the folder is known: no file lands in the current folder.
    {.name = "UpdateFolderNotSet",
     .flags = {"TransmitConfig"},
     .updateFolderUnset = true,
     .error = "Verzeichnis für Firmware-Update nicht eingestellt",
     .after = {{"TransmitConfig", true}}},
    // Below firmware 200 the identify step turns every upload into the automatic update.
    {.name = "OldFirmwareGetsNoPrepareCommand",
     .firmware = 199,
     .flags = {"TransmitConfig"},
     .trace = Join({Uploads({"NutApp.bin", "Nut.CFG", "Language.EN"}), {"activate", "restart"}}),
     .error = kRestartError,
     .ok = "Softwareupdate übertragen - Ok !",
     .after = {{"TransmitConfig", false}, {"TransmitAutoUpdate", true}}},
};

void PrintTo(const JobCase& c, std::ostream* os) {
    *os << c.name;
}

class LoaderJobCases : public LoaderJobs, public ::testing::WithParamInterface<JobCase> {};

}  // namespace

TEST_P(LoaderJobCases, CommandsFilesMessagesAndFlags) {
    const JobCase& c = GetParam();
    const AnsiString mac = c.com ? "02:00:00:00:00:07" : kDeviceId;
    for (const std::string& name : c.absent) {
        std::filesystem::remove(update + "/" + name);
        sources.erase(kUpdate + platform::NameOfPath(name));
    }
    for (const auto& [from, to] : c.moved) {
        std::filesystem::create_directories(std::filesystem::path(update + "/" + to).parent_path());
        std::filesystem::rename(update + "/" + from, update + "/" + to);
        std::error_code ignored;  // a folder left empty goes, as a rename of it would have it
        std::filesystem::remove(std::filesystem::path(update + "/" + from).parent_path(), ignored);
    }
    auto terminal =
        c.com ? ComTerminal(kFactoryId, c.firmware) : MakeTcpTerminal("tcp", kDeviceId, c.firmware);
    WriteTextFile(terminal->files.folder + "/NutProtocol.TXT", "protocol of the terminal\r\n");
    if (c.refuseRestart) terminal->sim->SetFault(TerminalFault::Refuse, kCmdRestart);
    // An empty folder setting must not make the job write into the current folder.
    const InFolder cwd(root / "cwd");
    if (c.updateFolderUnset) IniFileEx->Write("Allgemein\\UpdateVerzeichnis", "");
    const auto setFlags = [&](MemTable& r) {
        r.FieldByName("Language").SetAsString(c.language);  // raises TransmitConfig
        r.FieldByName("TransmitConfig").SetAsBoolean(false);
        for (const char* flag : c.flags) r.FieldByName(flag).SetAsBoolean(true);
    };
    if (c.com)
        AddComRow(mac, setFlags);
    else
        AddTcpRow(mac, terminal->port, setFlags);

    Start();
    ASSERT_TRUE(PumpUntilDialogues(1)) << form.Dump();
    // Read before the stop: a stop may add "Abbruch durch Benutzer".
    const std::vector<std::string> last = LastReports(3);
    const std::vector<std::string> errors = form.Texts("Error");
    Stop();
    EXPECT_TRUE(std::filesystem::is_empty(root / "cwd"));

    const std::vector<std::string> trace = Trace(*terminal->sim);
    EXPECT_EQ(trace, c.trace);
    ExpectUploadsWhole(*terminal, trace);
    ASSERT_EQ(errors.size(), 1u) << form.Dump();
    std::string error = c.error;
    if (const size_t at = error.find("{update}"); at != std::string::npos)
        error.replace(at, 8, update);
    EXPECT_EQ(errors[0].rfind(mac + " - " + error, 0), 0u) << errors[0];
    if (c.ok) {
        EXPECT_EQ(last, (std::vector<std::string>{"Message: " + mac + " - " + c.ok,
                                                  "Break: ", "Error: " + errors[0]}));
    }
    WithRow(mac, [&](MemTable& r) {
        for (const auto& [field, value] : c.after)
            EXPECT_EQ(r.FieldByName(field.c_str()).AsBoolean(), value) << field;
    });
    // The configuration files reach the terminal whole: the row's record, its first 18 bytes.
    const std::string record = RecordOf(mac);
    const std::string folder = terminal->files.folder + "/UPDATE/";
    if (std::filesystem::exists(folder + "Nut.CFG")) {
        std::string cfg = ReadTextFile(folder + "Nut.CFG");
        ASSERT_EQ(cfg.size(), kTerminalConfigSize);
        EXPECT_EQ(cfg.replace(20, 4, 4, '\0'), record);
    }
    if (std::filesystem::exists(folder + "NutInit.CFG")) {
        EXPECT_EQ(ReadTextFile(folder + "NutInit.CFG"), record.substr(0, kTerminalInitConfigSize));
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, LoaderJobCases, ::testing::ValuesIn(kJobCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Progress reaches the owner only for the boot loader and the firmware.
TEST_F(LoaderJobs, ProgressOnlyForBootLoaderAndFirmware) {
    auto terminal = ComTerminal(kFactoryId, 353);
    AddComRow("02:00:00:00:00:07",
              [](MemTable& r) { r.FieldByName("ErstInbetriebnahme").SetAsBoolean(true); });
    Start();
    ASSERT_TRUE(PumpUntilDialogues(1)) << form.Dump();
    Stop();
    EXPECT_GT(ProgressAfter("Bootloader-Datei übertragen ..."), 0u) << form.Dump();
    EXPECT_GT(ProgressAfter("Programm-Datei übertragen ..."), 0u);
    EXPECT_EQ(ProgressAfter("Init-Datei übertragen ..."), 0u);
    EXPECT_EQ(ProgressAfter("Config-Datei übertragen ..."), 0u);
    EXPECT_EQ(ProgressAfter("Sprachen-Datei übertragen ..."), 0u);
}

// The protocol file under the device id with "-"; a second fetch replaces the first whole.
TEST_F(LoaderJobs, ProtocolFileUnderTheDeviceIdAndReplacedByTheNextFetch) {
    IniFileEx->Write("Allgemein\\PollingZyklusProTerminalSek", 0);
    const std::string id = "12:34:56:78:9A:BC";
    auto terminal = MakeTcpTerminal("a", id);
    const std::string first = Bytes(5000, 4), second = Bytes(700, 5);
    WriteTextFile(terminal->files.folder + "/NutProtocol.TXT", first);
    AddTcpRow(id, terminal->port,
              [](MemTable& r) { r.FieldByName("DownloadProtocol").SetAsBoolean(true); });
    Start();
    ASSERT_TRUE(PumpUntilDialogues(1)) << form.Dump();
    const std::string target = protocol + "/12-34-56-78-9A-BC.TXT";
    EXPECT_EQ(ReadTextFile(target), first);
    EXPECT_TRUE(form.Texts("Error").empty()) << form.Dump();
    EXPECT_EQ(
        form.Count("Message", id + " - Dateiname=" + target + ", Dateigrösse=2000000 Byte..."), 1u);
    EXPECT_EQ(form.Count("Message", id + " - Dateiname=" + target + " - Ok !"), 1u);
    EXPECT_EQ(Trace(*terminal->sim), (std::vector<std::string>{"fetch", "end"}));
    WithRow(id, [](MemTable& r) { EXPECT_FALSE(r.FieldByName("DownloadProtocol").AsBoolean()); });

    WriteTextFile(terminal->files.folder + "/NutProtocol.TXT", second);
    EditRow(id, [](MemTable& r) { r.FieldByName("DownloadProtocol").SetAsBoolean(true); });
    ASSERT_TRUE(PumpUntilDialogues(2)) << form.Dump();
    Stop();
    EXPECT_EQ(ReadTextFile(target), second);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(protocol))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"12-34-56-78-9A-BC.TXT"});
}

TEST_F(LoaderJobs, ProtocolFolderNotSetClearsTheFlag) {
    IniFileEx->Write("Allgemein\\ProtocolVerzeichnis", "");
    auto terminal = MakeTcpTerminal("a", kDeviceId);
    AddTcpRow(kDeviceId, terminal->port,
              [](MemTable& r) { r.FieldByName("DownloadProtocol").SetAsBoolean(true); });
    Start();
    ASSERT_TRUE(PumpUntilDialogues(1)) << form.Dump();
    const std::vector<std::string> errors = form.Texts("Error");
    Stop();
    EXPECT_EQ(errors, std::vector<std::string>{std::string(kDeviceId) +
                                               " - Verzeichnis für heruntergeladene Dateien nicht "
                                               "eingestellt"});
    EXPECT_TRUE(Trace(*terminal->sim).empty());
    WithRow(kDeviceId,
            [](MemTable& r) { EXPECT_FALSE(r.FieldByName("DownloadProtocol").AsBoolean()); });
}

// A hang-up in the middle of the protocol file: the previous file stays whole, the flag is
// cleared, and the configuration job of that dialogue does not run.
TEST_F(LoaderJobs, HangUpDuringTheProtocolFetch) {
    auto terminal = MakeTcpTerminal("a", kDeviceId);
    WriteTextFile(terminal->files.folder + "/NutProtocol.TXT", Bytes(8000, 6));
    const std::string target = protocol + "/02-00-00-12-AB-CD.TXT";
    WriteTextFile(target, "the previous protocol\r\n");
    TerminalSimulator* sim = terminal->sim.get();
    std::atomic<bool> hungUp{false};
    sim->SetEventHandler([&](const TerminalEvent& e) {
        if (e.command == kCmdReadBlock && e.offset > 0 && !hungUp.exchange(true))
            sim->SetHangUpAfter(100);
    });
    AddTcpRow(kDeviceId, terminal->port, [](MemTable& r) {
        r.FieldByName("DownloadProtocol").SetAsBoolean(true);
        r.FieldByName("TransmitConfig").SetAsBoolean(true);
    });
    Start();
    ASSERT_TRUE(PumpUntilDialogues(1)) << form.Dump();
    const std::vector<std::string> errors = form.Texts("Error");
    Stop();
    sim->SetEventHandler(nullptr);
    EXPECT_TRUE(hungUp);
    EXPECT_EQ(ReadTextFile(target), "the previous protocol\r\n");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(protocol))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"02-00-00-12-AB-CD.TXT"});
    EXPECT_EQ(Trace(*sim), std::vector<std::string>{"fetch"});
    EXPECT_EQ(errors.size(), 1u) << form.Dump();
    WithRow(kDeviceId, [](MemTable& r) {
        EXPECT_FALSE(r.FieldByName("DownloadProtocol").AsBoolean());
        EXPECT_TRUE(r.FieldByName("TransmitConfig").AsBoolean());
    });
}

// The job lock busy: the timeout report, 60 s with the line open, then the end of the transfer;
// no job ran and every flag stays.
TEST_F(LoaderJobs, JobLockHeldByAnotherThread) {
    JobLockHeld held;
    auto terminal = MakeTcpTerminal("a", kDeviceId);
    AddTcpRow(kDeviceId, terminal->port, [](MemTable& r) {
        r.FieldByName("DownloadProtocol").SetAsBoolean(true);
        r.FieldByName("TransmitConfig").SetAsBoolean(true);
    });
    Start();
    ASSERT_TRUE(PumpUntilDialogues(1)) << form.Dump();
    const std::vector<std::string> errors = form.Texts("Error");
    Stop();
    const auto busy = form.Find("Error", "Config/Update übertragen - Timeout");
    ASSERT_EQ(busy.size(), 1u) << form.Dump();
    EXPECT_EQ(busy[0].text, std::string(kDeviceId) + " - Config/Update übertragen - Timeout");
    EXPECT_EQ(errors.size(), 1u) << form.Dump();
    EXPECT_GE(form.Find("Refresh", "")[0].monotonicMs - busy[0].monotonicMs, 60000);
    EXPECT_EQ(Trace(*terminal->sim), std::vector<std::string>{"end"});
    WithRow(kDeviceId, [](MemTable& r) {
        EXPECT_TRUE(r.FieldByName("DownloadProtocol").AsBoolean());
        EXPECT_TRUE(r.FieldByName("TransmitConfig").AsBoolean());
    });
}

// Terminate or NewParameter during the wait for the job lock ends it within a slice; the pass
// goes on as after an aborted transfer.
TEST_F(LoaderJobs, AbortDuringTheJobLockWait) {
    auto terminal = MakeTcpTerminal("a", kDeviceId);
    AddTcpRow(kDeviceId, terminal->port,
              [](MemTable& r) { r.FieldByName("TransmitConfig").SetAsBoolean(true); });
    for (const bool terminate : {true, false}) {
        SCOPED_TRACE(terminate ? "Terminate" : "NewParameter");
        JobLockHeld held;
        form.reports.clear();
        terminal->sim->ClearEvents();
        Start();
        ASSERT_TRUE(PumpUntilReport("Error", "Config/Update übertragen - Timeout")) << form.Dump();
        const int64_t asked = clock.MonotonicMs();
        if (terminate) {
            loader->Terminate();
            ASSERT_TRUE(Pump([&] { return loader->State() == 2; })) << form.Dump();
        } else {
            loader->NewParameter();
            ASSERT_TRUE(PumpUntilReport("Message", "Parameter - Ok !", 2)) << form.Dump();
        }
        Stop();
        const auto aborted = form.Find("Error", "Abbruch durch Benutzer");
        ASSERT_FALSE(aborted.empty()) << form.Dump();
        EXPECT_LE(aborted[0].monotonicMs - asked, 100);
        EXPECT_EQ(Trace(*terminal->sim), std::vector<std::string>{}) << form.Dump();
    }
    WithRow(kDeviceId,
            [](MemTable& r) { EXPECT_TRUE(r.FieldByName("TransmitConfig").AsBoolean()); });
}
