// The dialogue with a terminal through the polling thread: VEXU files over TCP, COM and USB,
// archived only once they lie complete in the transfer folder; clock, end of transfer, names,
// the archive period, the transfer folders and the failures in the middle of a walk.
#include <atomic>
#include <mutex>

#include "loader/tests/LoaderTestSupport.h"
#include "platform/Format.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"

using namespace loader_test;
using namespace testing_support;
using platform::MemTable;

namespace {

enum class Line { Tcp, Com, Usb };

// Checks, at every archive command, that the named file lies complete with its time in folder.
class ArchiveWatch {
  public:
    // also: a further handler of the simulator's events.
    ArchiveWatch(TerminalSimulator& sim, const TerminalFiles& files, std::string folder,
                 std::function<void(const TerminalEvent&)> also = nullptr)
        : files_(files), folder_(std::move(folder)) {
        // The handler captures this, so the watch must stay alive for as long as the simulator can
        // still report events. The also callback runs first and sees every event, reads included,
        // so a test can react to them. Only after that does the watch look at the event.
        sim.SetEventHandler([this, also](const TerminalEvent& e) {
            if (also) also(e);
            // Both archive forms are checked, the narrow one and the wide one. Every other command
            // leaves the watch once also has run.
            if (e.command != kCmdArchive && e.command != kCmdArchiveWide) return;
            // The simulator's handler and the test's calls to Faults or Archived can run on
            // different threads. The mutex guards both vectors and is the only lock the watch
            // takes.
            std::lock_guard lock(mutex_);
            const std::string path = folder_ + "/" + e.name;
            std::string bytes;
            // at() throws std::out_of_range for a name the test never added with Add. The content
            // is compared first, and the time only when the bytes match, so each archive command
            // adds at most one fault.
            if (!platform::ReadWholeFile(path, bytes) || bytes != files_.contents.at(e.name))
                faults_.push_back(e.name + ": not complete when archived");
            else if (FileMTime(path) != files_.expectedTimes.at(e.name))
                faults_.push_back(e.name + ": without its time when archived");
            // The name is recorded whether or not a fault was found. Archived therefore lists
            // every archive command in the order the simulator saw them, which the tests compare
            // against exact lists.
            archived_.push_back(e.name);
        });
    }
    // Returns a copy taken under the lock, so the caller can iterate while the handler keeps
    // appending.
    std::vector<std::string> Faults() {
        std::lock_guard lock(mutex_);
        return faults_;
    }
    std::vector<std::string> Archived() {
        std::lock_guard lock(mutex_);
        return archived_;
    }

  private:
    // A reference and not a copy: the TerminalFiles object, here terminal->files, must outlive the
    // watch. Files added later are seen at archive time.
    const TerminalFiles& files_;
    // The folder in which each archived file must already lie complete: the global transfer
    // folder, or over COM the row's own folder.
    std::string folder_;
    std::mutex mutex_;
    std::vector<std::string> faults_, archived_;
};

// Lists only the direct entries of folder, by file name, sorted so that they compare equal to a
// sorted expected list whatever order the directory yields. std::filesystem::directory_iterator
// throws filesystem_error if folder does not exist.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class LoaderDownload : public LoaderFixture {
  protected:
    // The entries below the temporary folder that the loader made.
    std::vector<std::string> PrivateEntries() {
        std::vector<std::string> names;
        // The recursive walk returns folders and their contents as paths relative to root/tmp. An
        // empty private folder gives one entry, and each file or subfolder left inside it adds one
        // more.
        for (const auto& e : std::filesystem::recursive_directory_iterator(root / "tmp"))
            names.push_back(e.path().lexically_relative(root / "tmp").string());
        return names;
    }
};

// Takes the Line parameter from INSTANTIATE_TEST_SUITE_P below, so the test body runs once for
// each of Tcp, Com and Usb.
class LoaderDownloadOverLine : public LoaderDownload, public ::testing::WithParamInterface<Line> {};

}  // namespace

TEST_P(LoaderDownloadOverLine, NewFilesArriveWithTheirTimeAndAreArchivedOnlyThen) {
    const Line line = GetParam();
    auto terminal = MakeTerminal("a", kDeviceId);
    TerminalFiles& files = terminal->files;
    files.Add("A.VEXU", 5000, 1735689600);  // 2025-01-01 00:00 UTC
    files.Add("B.VEXU", 1201, 1751328000);  // 2025-07-01 00:00 UTC (summer)
    files.Add("OLD.VEXU", 300, 1700000000);
    // Flag 1 marks OLD.VEXU as archived before the loader starts. The test then expects it in no
    // wide read and not in the target folder.
    terminal->sim->SetFileFlag("OLD.VEXU", 1);
    // Over COM the row keeps its own folder.
    const std::string target = line == Line::Com ? root / "own" : transfer;
    // The folder is made before the loader starts; a missing folder would end the dialogue with an
    // error, as TransferFolderNotSetOrMissing shows.
    std::filesystem::create_directories(target);
    // The watch is built before the line is attached and the row added, so its handler is in place
    // before the first dialogue.
    ArchiveWatch watch(*terminal->sim, files, target);
    // ListenTcp returns the port, kept in terminal->port so that the row's TCPDatenPort written
    // below points at the simulator.
    if (line == Line::Tcp) terminal->port = terminal->sim->ListenTcp();
    if (line == Line::Com) terminal->sim->AttachComPort(2);
    if (line == Line::Usb) terminal->sim->AttachUsbPort(0);
    // The first editor changes the row only over COM, turning off the global path and setting
    // TransferPath. The second sets the connection kind, the TCP port and the COM number for every
    // line.
    AddRow(
        kDeviceId,
        [&](MemTable& r) {
            if (line != Line::Com) return;
            r.FieldByName("GlobalTransferPath").SetAsBoolean(false);
            r.FieldByName("TransferPath").SetAsString(target);
        },
        [&](MemTable& r) {
            // The test writes 2 for Tcp, 0 for Com and 6 for Usb, matching the attach call chosen
            // above for the same parameter.
            r.FieldByName("VerbindungsArt")
                .SetAsInteger(line == Line::Tcp   ? 2
                              : line == Line::Com ? 0
                                                  : 6);
            r.FieldByName("TCPDatenPort").SetAsInteger(terminal->port);
            // COM number 2 matches AttachComPort(2) above; it is written for every line, not only
            // Com.
            r.FieldByName("Comport").SetAsInteger(2);
        });

    // started is taken before Start and pumped after the dialogue, so together they bracket the
    // DownLoadBegin and LastCompleteDownLoad times checked at the end.
    const TDateTime started = Now();
    Start();
    ASSERT_TRUE(PumpUntilDialogues(1)) << form.Dump();
    const TDateTime pumped = Now();
    const std::vector<std::string> errors = form.Texts("Error");
    EXPECT_TRUE(errors.empty()) << form.Dump();
    // The temporary folder holds the loader's private folder, empty between dialogues.
    const std::vector<std::string> between = PrivateEntries();
    Stop();

    // Only A and B reach the folder, because OLD was archived before the dialogue.
    EXPECT_EQ(FolderNames(target), (std::vector<std::string>{"A.VEXU", "B.VEXU"}));
    // gtest evaluates the streamed message only when the expectation fails, so Faults()[0] is read
    // only when the vector is not empty.
    EXPECT_TRUE(watch.Faults().empty()) << watch.Faults()[0];
    EXPECT_EQ(watch.Archived(), (std::vector<std::string>{"A.VEXU", "B.VEXU"}));
    EXPECT_EQ(terminal->sim->FileFlag("A.VEXU"), 1u);
    EXPECT_EQ(terminal->sim->FileFlag("B.VEXU"), 1u);
    for (const auto& e : terminal->sim->EventsOf(kCmdReadBlockWide)) EXPECT_NE(e.name, "OLD.VEXU");
    // Between dialogues exactly one entry lies below tmp: the private folder itself, with nothing
    // inside it.
    ASSERT_EQ(between.size(), 1u);
    EXPECT_EQ(between[0].rfind("taldo-loader-", 0), 0u) << between[0];
    // After Stop the private folder is gone as well, so the list is empty.
    EXPECT_TRUE(PrivateEntries().empty());  // removed at the end

    const auto clock = terminal->sim->EventsOf(kCmdSetClock);
    // Exactly one clock command is expected for the single dialogue; the check below reads
    // clock[0].
    ASSERT_EQ(clock.size(), 1u);
    // The terminal gets the PC's UTC time of the dialogue.
    EXPECT_EQ(clock[0].clock, form.Find("Refresh", "")[0].utcMs / 1000);
    EXPECT_EQ(terminal->sim->EventsOf(kCmdEndTransfer).size(), 1u);

    const std::string id = kDeviceId;
    for (const char* text :
         {" - VEXU-Dateien herunterladen ...", " - Dateiname=A.VEXU, Dateigrösse=5000 Byte...",
          " - Dateiname=A.VEXU - Ok !", " - Dateiname=B.VEXU - Ok !",
          " - VEXU-Dateien herunterladen - Ok !"})
        EXPECT_EQ(form.Count("Message", id + text), 1u) << text;
    // The download's progress reaches the owner as signs of life.
    const auto& reports = form.reports;
    // Finds the report that opens A's transfer. The search for its closing report starts from
    // there, so the counted range covers only A's 5000 bytes.
    const auto fileBegins = std::find_if(reports.begin(), reports.end(), [&](const Report& r) {
        return r.text == id + " - Dateiname=A.VEXU, Dateigrösse=5000 Byte...";
    });
    const auto fileEnds = std::find_if(fileBegins, reports.end(), [&](const Report& r) {
        return r.text == id + " - Dateiname=A.VEXU - Ok !";
    });
    // More than one NoErrors report must fall between A's opening and closing messages, so
    // progress is reported repeatedly within a single file and not only once per file.
    EXPECT_GT(
        std::count_if(fileBegins, fileEnds, [](const Report& r) { return r.kind == "NoErrors"; }),
        1);
    WithRow(kDeviceId, [&](MemTable& r) {
        EXPECT_EQ(r.FieldByName("FirmwareVersion").AsInteger(), 353);
        const TDateTime begin = r.FieldByName("DownLoadBegin").AsDateTime();
        const TDateTime complete = r.FieldByName("LastCompleteDownLoad").AsDateTime();
        // The row's begin must come strictly after started; the completion time must lie between
        // the begin and the moment the pump returned.
        EXPECT_LT(started, begin);
        EXPECT_LE(begin, complete);
        EXPECT_LE(complete, pumped);
    });
}

// The name generator gives each instance a readable suffix, Tcp, Com or Usb, in place of gtest's
// numeric index.
INSTANTIATE_TEST_SUITE_P(Lines, LoaderDownloadOverLine,
                         ::testing::Values(Line::Tcp, Line::Com, Line::Usb), [](const auto& info) {
                             return std::string(info.param == Line::Tcp   ? "Tcp"
                                                : info.param == Line::Com ? "Com"
                                                                          : "Usb");
                         });

// Long frames and the end of the transfer from firmware 200, UTF-16 names from 351.
TEST_F(LoaderDownload, FrameVariantAndNamesByFirmware) {
    struct Case {
        uint16_t firmware;
        const char* mac;
        const char* file;  // UTF-8
        bool longFrames, wide;
    };
    // The firmwares sit on both sides of each threshold in the comment above. Traced: 199 gets no
    // long frames, no end of transfer and sized reads; 200 and 350 get long frames; only 351
    // switches to wide reads and archives.
    const std::vector<Case> cases = {
        {199, "02:00:00:00:01:99", "F199-Ä.VEXU", false, false},
        {200, "02:00:00:00:02:00", "F200.VEXU", true, false},
        {350, "02:00:00:00:03:50", "F350.VEXU", true, false},
        {351, "02:00:00:00:03:51", "F351-Ω.VEXU", true, true},
    };
    // A program of version 199: none of these terminals is asked for the automatic update, so
    // every dialogue runs to its end of transfer.
    std::filesystem::copy_file(root / "opt/taldo/VorgabenV353.TAB",
                               root / "opt/taldo/VorgabenV199.TAB");
    SetProgramPathForTesting(root / "opt/taldo/TaldoDownloadServV199");
    std::vector<std::unique_ptr<Terminal>> terminals;
    for (const auto& c : cases) {
        // Each terminal is named by its MAC and gets its case's firmware. Its row is added with
        // the port that the simulator listens on.
        terminals.push_back(MakeTcpTerminal(c.mac, c.mac, c.firmware));
        terminals.back()->files.Add(c.file, 3000, 1735689600);
        AddTcpRow(c.mac, terminals.back()->port);
    }
    Start();
    // Waits for four finished dialogues, one for each case.
    ASSERT_TRUE(PumpUntilDialogues(cases.size())) << form.Dump();
    EXPECT_TRUE(form.Texts("Error").empty()) << form.Dump();
    Stop();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        TerminalSimulator& sim = *terminals[i]->sim;
        SCOPED_TRACE(c.firmware);
        EXPECT_EQ(ReadTextFile(transfer + "/" + c.file), terminals[i]->files.contents[c.file]);
        EXPECT_EQ(sim.FileFlag(c.file), 1u);
        // An end-of-transfer command appears once for the long-frame firmwares and never for 199.
        EXPECT_EQ(sim.EventsOf(kCmdEndTransfer).size(), c.longFrames ? 1u : 0u);
        // The read command expected depends on wide: wide block reads for 351, sized block reads
        // for the others. Only the first read's frame size is compared.
        const auto reads = sim.EventsOf(c.wide ? kCmdReadBlockWide : kCmdReadBlockSized);
        ASSERT_FALSE(reads.empty());
        EXPECT_EQ(reads[0].longFrame, c.longFrames);
        EXPECT_EQ(sim.EventsOf(c.wide ? kCmdArchiveWide : kCmdArchive).size(), 1u);
    }
    // The messages show a name in the terminals' code page.
    EXPECT_EQ(form.Count("Message", "Dateiname=F351-?.VEXU - Ok !"), 1u);
    // Ä is expected unchanged in the message, while the 351 name's Ω is expected as '?', as the
    // line above shows.
    EXPECT_EQ(form.Count("Message", "Dateiname=F199-Ä.VEXU - Ok !"), 1u);
}

TEST_F(LoaderDownload, ArchivePeriod) {
    struct Case {
        const char* mac;
        uint16_t firmware;
        std::function<void(MemTable&)> dates;
        // Besides the nullptr case, error holds a fragment that the error report must contain;
        // from and to are the values expected in the archive period command.
        const char* error;  // nullptr: sent
        uint32_t from, to;
    };
    // dates(0, 0) leaves both date fields untouched and null. Any other pair writes both fields;
    // for example dates(-5.0, 0.0) writes -5.0 and 0.0, because from is not 0.
    const auto dates = [](TDateTime from, TDateTime to) {
        return [=](MemTable& r) {
            if (from != 0 || to != 0) {
                r.FieldByName("ArchivAktivierenDateFrom").SetAsDateTime(from);
                r.FieldByName("ArchivAktivierenDateTo").SetAsDateTime(to);
            }
        };
    };
    // Traced: null dates and the -5.0/0.0 pair both send 0 to 2147483647, the largest signed
    // 32-bit value. The 2025 range sends 1735689600 and 1751241600, which is 86400 seconds before
    // the 2025-07-01 value noted in the test above. Firmware 199 and a 1950 start fail without
    // sending.
    const std::vector<Case> cases = {
        {"02:00:00:00:00:01", 199, dates(0, 0), "Host-Funktion nicht unterstüzt", 0, 0},
        {"02:00:00:00:00:02", 353, dates(0, 0), nullptr, 0, 2147483647},  // Null: open ends
        {"02:00:00:00:00:03", 353, dates(-5.0, 0.0), nullptr, 0, 2147483647},
        {"02:00:00:00:00:04", 353, dates(EncodeDate(2025, 1, 1), EncodeDate(2025, 6, 30)), nullptr,
         1735689600, 1751241600},
        {"02:00:00:00:00:05", 353, dates(EncodeDate(1950, 1, 1), 0.0), "Ungültiger Aufrufparameter",
         0, 0},
    };
    // A program of version 199: none of these terminals is asked for the automatic update, so
    // every dialogue runs to its end of transfer.
    std::filesystem::copy_file(root / "opt/taldo/VorgabenV353.TAB",
                               root / "opt/taldo/VorgabenV199.TAB");
    SetProgramPathForTesting(root / "opt/taldo/TaldoDownloadServV199");
    std::vector<std::unique_ptr<Terminal>> terminals;
    for (const auto& c : cases) {
        terminals.push_back(MakeTcpTerminal(c.mac, c.mac, c.firmware));
        terminals.back()->files.Add("X.VEXU", 10, 1735689600);
        // Every row turns archive activation on, then the case's dates editor may set the period.
        AddTcpRow(c.mac, terminals.back()->port, [&](MemTable& r) {
            r.FieldByName("ArchivAktivieren").SetAsBoolean(true);
            c.dates(r);
        });
    }
    Start();
    ASSERT_TRUE(PumpUntilDialogues(cases.size())) << form.Dump();
    // The errors are collected before Stop, which the test checks only after the pump has seen all
    // five dialogues.
    const std::vector<std::string> errors = form.Texts("Error");
    Stop();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.mac);
        TerminalSimulator& sim = *terminals[i]->sim;
        WithRow(c.mac,
                [](MemTable& r) { EXPECT_FALSE(r.FieldByName("ArchivAktivieren").AsBoolean()); });
        const auto sent = sim.EventsOf(kCmdArchivePeriod);
        if (c.error) {
            const std::string expected = std::string(c.mac) + " - Geräte-Archiv aktivieren\n";
            const auto hit = std::find_if(errors.begin(), errors.end(), [&](const std::string& e) {
                // An error must start with the MAC and the archive heading line and contain the
                // case's error text anywhere after that.
                return e.rfind(expected, 0) == 0 && e.find(c.error) != std::string::npos;
            });
            EXPECT_NE(hit, errors.end());
            EXPECT_TRUE(sent.empty());
            // No directory listing followed the error, so X.VEXU stays unarchived with flag 0.
            EXPECT_TRUE(sim.EventsOf(kCmdFindFirstWide).empty());  // the dialogue ended
            EXPECT_EQ(sim.FileFlag("X.VEXU"), 0u);
        } else {
            ASSERT_EQ(sent.size(), 1u);
            // Both ends are compared as the raw values the simulator received in the period
            // command.
            EXPECT_EQ(sent[0].archiveFrom, c.from);
            EXPECT_EQ(sent[0].archiveTo, c.to);
            EXPECT_EQ(sim.FileFlag("X.VEXU"), 1u);
            EXPECT_EQ(form.Count("Message", std::string(c.mac) + " - Archiv aktivieren - Ok !"),
                      1u);
        }
    }
}

TEST_F(LoaderDownload, TransferFolderNotSetOrMissing) {
    // An empty global folder. Terminal a uses that global setting, while b's row names its own
    // folder, which is never created.
    IniFileEx->Write("Allgemein\\TransferVerzeichnis", "");
    auto a = MakeTcpTerminal("a", "02:00:00:00:00:01");
    auto b = MakeTcpTerminal("b", "02:00:00:00:00:02");
    a->files.Add("A.VEXU", 10, 1735689600);
    b->files.Add("B.VEXU", 10, 1735689600);
    AddTcpRow("02:00:00:00:00:01", a->port);
    const std::string missing = root / "missing";
    AddTcpRow("02:00:00:00:00:02", b->port, [&](MemTable& r) {
        r.FieldByName("GlobalTransferPath").SetAsBoolean(false);
        r.FieldByName("TransferPath").SetAsString(missing);
    });
    Start();
    ASSERT_TRUE(PumpUntilDialogues(2)) << form.Dump();
    const std::vector<std::string> errors = form.Texts("Error");
    Stop();
    // Exactly these two errors in this order: one saying the folder is not set, one naming the
    // missing path.
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "02:00:00:00:00:01 - Verzeichnis für heruntergeladene Dateien nicht "
                          "eingestellt",
                          "02:00:00:00:00:02 - Verzeichnis für heruntergeladene Dateien '" +
                              missing + "' nicht gefunden"}));
    // Neither terminal saw a file listing or a clock command, so the dialogue ended before both.
    for (auto* t : {a.get(), b.get()}) {
        EXPECT_TRUE(t->sim->EventsOf(kCmdFindFirstWide).empty());
        EXPECT_TRUE(t->sim->EventsOf(kCmdSetClock).empty());  // the dialogue ended before
    }
    WithRow("02:00:00:00:00:01", [](MemTable& r) {
        // DownLoadBegin is still written for the dialogue that ended early; only
        // LastCompleteDownLoad stays null.
        EXPECT_FALSE(r.FieldByName("DownLoadBegin").IsNull());
        EXPECT_TRUE(r.FieldByName("LastCompleteDownLoad").IsNull());
    });
}

// A name the link refuses and an empty file between good files: reported or fetched, and the
// walk goes on; then a hang-up in the middle of a file, which is fetched at the next poll.
TEST_F(LoaderDownload, RefusedNameEmptyFileAndHangUpInTheMiddleOfAFile) {
    auto terminal = MakeTcpTerminal("a", kDeviceId);
    TerminalFiles& files = terminal->files;
    files.Add("A.VEXU", 3000, 1735689600);
    // The backslash makes this a name the link refuses; it stays on the terminal with flag 0 in
    // both dialogues.
    files.Add("B\\C.VEXU", 100, 1735689600);
    // A zero-length file must still be fetched, given its time and archived.
    files.Add("D.VEXU", 0, 1735689700);
    files.Add("E.VEXU", 3000, 1735689800);
    files.Add("F.VEXU", 20000, 1735689900);
    // The line drops while F is coming, once.
    TerminalSimulator* sim = terminal->sim.get();
    std::atomic<bool> hungUp{false};
    // hungUp.exchange arms the hang-up only once, on the first wide read of F past offset 5000.
    // The second dialogue then reads F without a hang-up.
    ArchiveWatch watch(*sim, files, transfer, [&](const TerminalEvent& e) {
        if (e.command == kCmdReadBlockWide && e.name == "F.VEXU" && e.offset > 5000 &&
            !hungUp.exchange(true))
            sim->SetHangUpAfter(100);
    });
    AddTcpRow(kDeviceId, terminal->port);
    Start();
    ASSERT_TRUE(PumpUntilDialogues(1)) << form.Dump();
    const std::vector<std::string> errors = form.Texts("Error");
    // F is absent after the hang-up, so its partial bytes are not left in the transfer folder. B\C
    // was refused and never written.
    EXPECT_EQ(FolderNames(transfer), (std::vector<std::string>{"A.VEXU", "D.VEXU", "E.VEXU"}));
    EXPECT_EQ(ReadTextFile(transfer + "/D.VEXU"), "");
    EXPECT_EQ(FileMTime(transfer + "/D.VEXU"), ExpectedFileTime(1735689700));
    EXPECT_EQ(sim->FileFlag("D.VEXU"), 1u);
    EXPECT_EQ(sim->FileFlag("B\\C.VEXU"), 0u);
    EXPECT_EQ(sim->FileFlag("F.VEXU"), 0u);
    // Two errors: the refused name with its exact text, and a second one for the hang-up, of which
    // only the device prefix is checked.
    ASSERT_EQ(errors.size(), 2u) << form.Dump();
    EXPECT_EQ(errors[0],
              std::string(kDeviceId) + " - Ungültiger Dateiname vom Terminal: 'B\\C.VEXU'");
    EXPECT_EQ(errors[1].rfind(std::string(kDeviceId) + " - ", 0), 0u) << errors[1];
    EXPECT_TRUE(watch.Faults().empty());
    EXPECT_EQ(PrivateEntries().size(), 1u);  // the dialogue's folder is gone

    // The next poll, after the back-off, fetches F.
    ArchiveWatch second(*sim, files, transfer);
    // The count is cumulative, so this waits for a second dialogue, the poll after the failed one.
    ASSERT_TRUE(PumpUntilDialogues(2)) << form.Dump();
    Stop();
    EXPECT_TRUE(second.Faults().empty());
    // Only F is archived in the second dialogue: A, D and E already carry flag 1, and B\C is
    // refused again.
    EXPECT_EQ(second.Archived(), std::vector<std::string>{"F.VEXU"});
    EXPECT_EQ(ReadTextFile(transfer + "/F.VEXU"), files.contents["F.VEXU"]);
    EXPECT_EQ(sim->FileFlag("B\\C.VEXU"), 0u);
}

// Names with a NUL or another control character, from old firmware (ANSI names) and new (UTF-16
// names): each is reported readably, skipped and left unarchived; the good files beside them
// arrive. Some are files on disk, the others are listed under names no file on disk can have.
TEST_F(LoaderDownload, NamesWithControlCharactersAreRefused) {
    struct Bad {
        std::string file;    // on disk
        std::string listed;  // the name the directory lists; "" for the file's own
        std::string shown;
    };
    // The std::string(pointer, length) form is needed, because the constructor from a plain C
    // string would stop at the first NUL. shown gives each control byte as \x with two uppercase
    // hex digits; for example the tab in B\tC.VEXU becomes B\x09C.VEXU.
    const std::vector<Bad> bad = {
        {"B1.VEXU", std::string("A\0B.DDD", 7), "A\\x00B.DDD"},
        {"B2.VEXU", std::string("A\0C.DDD", 7), "A\\x00C.DDD"},
        {"B3.VEXU", std::string("\0B3.VEXU", 8), "\\x00B3.VEXU"},
        {"B4.VEXU", std::string("B4.VEXU\0/../x", 13), "B4.VEXU\\x00/../x"},
        {"B5.VEXU", "B\tC.VEXU", "B\\x09C.VEXU"},
        {"B6.VEXU", "B\nC.VEXU", "B\\x0AC.VEXU"},
        {"B7.VEXU", "B7.VEXU\r", "B7.VEXU\\x0D"},
        {"B\x01.VEXU", "", "B\\x01.VEXU"},
        {"B\x1F.VEXU", "", "B\\x1F.VEXU"},
        {"B\x7F.VEXU", "", "B\\x7F.VEXU"},
    };
    // A program of version 199: no automatic update for the old firmware.
    std::filesystem::copy_file(root / "opt/taldo/VorgabenV353.TAB",
                               root / "opt/taldo/VorgabenV199.TAB");
    SetProgramPathForTesting(root / "opt/taldo/TaldoDownloadServV199");
    const std::vector<std::pair<uint16_t, std::string>> firmwares = {{250, "02:00:00:00:02:50"},
                                                                     {353, "02:00:00:00:03:53"}};
    std::vector<std::unique_ptr<Terminal>> terminals;
    for (const auto& [firmware, mac] : firmwares) {
        terminals.push_back(MakeTcpTerminal(mac, mac, firmware));
        Terminal& t = *terminals.back();
        const std::string tag = std::to_string(firmware);
        t.files.Add("A-" + tag + ".VEXU", 3000, 1735689600);
        t.files.Add("Z-" + tag + ".VEXU", 10, 1735689600);
        for (const Bad& b : bad) {
            t.files.Add(b.file, 100, 1735689600);
            // ListFileAs runs only when listed is not empty; otherwise the directory lists the
            // file under its on-disk name, which already holds the control byte.
            if (!b.listed.empty()) t.sim->ListFileAs(b.file, b.listed);
        }
        AddTcpRow(mac, t.port);
    }
    Start();
    // Waits until the closing message of the VEXU download has appeared once for each terminal,
    // rather than counting dialogues.
    ASSERT_TRUE(PumpUntilReport("Message", "VEXU-Dateien herunterladen - Ok !", firmwares.size()))
        << form.Dump();
    Stop();

    std::vector<std::string> good;
    for (size_t i = 0; i < firmwares.size(); ++i) {
        const auto& [firmware, mac] = firmwares[i];
        SCOPED_TRACE(firmware);
        TerminalSimulator& sim = *terminals[i]->sim;
        const std::string tag = std::to_string(firmware);
        for (const std::string& name : {"A-" + tag + ".VEXU", "Z-" + tag + ".VEXU"}) {
            EXPECT_EQ(ReadTextFile(transfer + "/" + name), terminals[i]->files.contents[name]);
            EXPECT_EQ(sim.FileFlag(name), 1u) << name;
            good.push_back(name);
        }
        std::vector<std::string> expected;
        for (const Bad& b : bad) {
            EXPECT_EQ(sim.FileFlag(b.file), 0u) << b.shown;
            expected.push_back(mac + " - Ungültiger Dateiname vom Terminal: '" + b.shown + "'");
        }
        std::vector<std::string> errors;
        // Errors are filtered by the MAC prefix and sorted on both sides, so the order of the
        // listing does not matter but each bad name must give exactly one error.
        for (const std::string& e : form.Texts("Error"))
            if (e.rfind(mac, 0) == 0) errors.push_back(e);
        std::sort(expected.begin(), expected.end());
        std::sort(errors.begin(), errors.end());
        EXPECT_EQ(errors, expected);
        // Only the good files were read and archived.
        for (int command :
             {kCmdReadBlock, kCmdReadBlockSized, kCmdReadBlockWide, kCmdArchive, kCmdArchiveWide})
            for (const TerminalEvent& e : sim.EventsOf(command))
                EXPECT_TRUE(e.name.rfind("A-", 0) == 0 || e.name.rfind("Z-", 0) == 0) << e.Text();
    }
    std::sort(good.begin(), good.end());
    // The transfer folder holds exactly the four good files of the two terminals, each sorted name
    // once.
    EXPECT_EQ(FolderNames(transfer), good);
    EXPECT_EQ(form.Count("Message", "Dateiname=A-250.VEXU - Ok !"), 1u);
    EXPECT_EQ(form.Count("Message", "Dateiname=Z-353.VEXU - Ok !"), 1u);
}

// NewParameter during a download: the transfer stops with "Abbruch durch Benutzer" and the next
// pass reads the settings.
TEST_F(LoaderDownload, NewParameterDuringADownload) {
    auto terminal = MakeTcpTerminal("a", kDeviceId);
    terminal->files.Add("A.VEXU", 50000, 1735689600);
    AddTcpRow(kDeviceId, terminal->port);
    std::atomic<ScLoaderThread*> running{nullptr};
    std::atomic<bool> asked{false};
    terminal->sim->SetEventHandler([&](const TerminalEvent& e) {
        // asked makes NewParameter run only on the first wide read, while A's 50000 bytes are
        // still coming.
        if (e.command == kCmdReadBlockWide && !asked.exchange(true)) running.load()->NewParameter();
    });
    Start();
    running = loader.get();
    // An empty text finds any Error report. The next wait needs two Parameter messages, which the
    // test body explains as the settings pass that follows.
    ASSERT_TRUE(PumpUntilReport("Error", "")) << form.Dump();
    ASSERT_TRUE(PumpUntilReport("Message", "Parameter - Ok !", 2)) << form.Dump();
    terminal->sim->SetEventHandler(nullptr);
    Stop();
    EXPECT_EQ(form.Texts("Error")[0], "Abbruch durch Benutzer");
    // The stopped file stays unarchived, and nothing of it remains in the transfer folder.
    EXPECT_EQ(terminal->sim->FileFlag("A.VEXU"), 0u);
    EXPECT_FALSE(std::filesystem::exists(transfer + "/A.VEXU"));
    // The settings pass follows the failed one at once (the back-off is no hold for it).
    size_t error = 0;
    while (form.reports[error].kind != "Error") ++error;
    // Traced: the loop stops at the first Error report, and the report two places after it must
    // open the settings pass.
    EXPECT_EQ(form.reports[error + 2].text, "Parameter ...");
}

// A clean-up of the temporary folder between two dialogues: the next dialogue makes a new
// private folder.
TEST_F(LoaderDownload, PrivateFolderRemovedBetweenDialogues) {
    // A polling cycle of 0 lets the next dialogue follow without waiting, so B is fetched soon
    // after the clean-up.
    IniFileEx->Write("Allgemein\\PollingZyklusProTerminalSek", 0);
    auto terminal = MakeTcpTerminal("a", kDeviceId);
    terminal->files.Add("A.VEXU", 100, 1735689600);
    AddTcpRow(kDeviceId, terminal->port);
    Start();
    ASSERT_TRUE(PumpUntilDialogues(1)) << form.Dump();
    for (const std::string& entry : PrivateEntries())
        std::filesystem::remove_all(root / ("tmp/" + entry));
    terminal->files.Add("B.VEXU", 100, 1735689600);
    // B's flag turns to 1 only after a later dialogue has fetched and archived it, which needs a
    // private folder again.
    ASSERT_TRUE(Pump([&] { return terminal->sim->FileFlag("B.VEXU") == 1; })) << form.Dump();
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(root / "tmp"))
        entries.push_back(e.path().filename().string());
    ASSERT_EQ(entries.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat((root / ("tmp/" + entries[0])).c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits; 0700 gives owner-only access to the new
    // private folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    Stop();
    EXPECT_EQ(ReadTextFile(transfer + "/B.VEXU"), terminal->files.contents["B.VEXU"]);
}
