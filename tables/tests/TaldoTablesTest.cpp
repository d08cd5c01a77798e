/*
 * Tests how TTabellen keeps the terminal and defaults files in the shared data folder, shared
 * between threads and between processes. Each test builds its own TTabellen objects on the
 * fixture's temporary folders and drives them the way the programs do: OpenTables, then
 * LockAndInsert, LockAndEdit or LockReloadAndEdit, ended by PostAndUnlock or CancelAndUnlock. The
 * cross-process tests fork children that run their own cycles on the same file while the parent
 * saves, probes or holds an edit; they then check that nothing is lost, every read parses and
 * locks are freed. Other tests pin the defaults of new records, field texts, older layouts and
 * file names derived from the program's name.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "foundation/TIniFileEx.h"
#include "foundation/TVerbindungsArt.h"
#include "foundation/Tools.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/LanguagePack.h"
#include "platform/Locations.h"
#include "platform/MemTable.h"
#include "platform/StringTable.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "tables/tests/TablesFixture.h"
#include "testing/Processes.h"
#include "testing/TestRoot.h"

using platform::DataSetState;
using platform::MemTable;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

using tables_test::Tables;

// A table object starts closed; only OpenTables(true) creates the empty terminal file and copies
// the defaults file into the data folder.
TEST_F(Tables, FirstStartWritesAnEmptyTerminalFileAndCopiesTheDefaults) {
    TTabellen t(&TablesMutex);
    EXPECT_FALSE(t.TablesOpen());
    t.OpenTables(true);
    EXPECT_TRUE(t.TablesOpen());
    EXPECT_EQ(t.DataFileName(&t.TaldoTerminals), data + "/TaldoTerminalsV353.TAB");
    // The file starts with a header of quoted field names: the 12 characters of "MACAddress" in
    // quotes, a comma and the 10 of "TimeZone" in quotes make the 23 compared here.
    EXPECT_EQ(ReadTextFile(data + "/TaldoTerminalsV353.TAB").substr(0, 23),
              "\"MACAddress\",\"TimeZone\"");
    EXPECT_EQ(t.TaldoTerminals.RecordCount(), 0);
    // The defaults file in the data folder must be a byte-for-byte copy of the shipped one.
    EXPECT_EQ(ReadTextFile(data + "/VorgabenV353.TAB"), ReadTextFile(shipped));
    // One row for each connection kind the operator may choose, and one for terminals that
    // connected in; texts of at most 20 characters.
    std::vector<int> kinds;
    for (t.Vorgaben.First(); !t.Vorgaben.Eof(); t.Vorgaben.Next()) {
        kinds.push_back(t.Vorgaben.FieldByName("VerbindungsArt").AsInteger());
        // Converting to wide characters counts characters rather than UTF-8 bytes, so a text with
        // umlauts is not rejected for its byte length.
        EXPECT_LE(Utf8ToWide(t.Vorgaben.FieldByName("VerbindungsArtAnzeige").AsString()).size(),
                  20u);
    }
    EXPECT_EQ(kinds,
              (std::vector<int>{vaComDirect, vaTcpIp, vaUsbDirect, vaNeverPolled, vaConnectedIn}));
    // OpenTables(false) closes the tables, and the failure case below needs them closed before it
    // reopens.
    t.OpenTables(false);
    EXPECT_FALSE(t.TablesOpen());

    // Without the defaults file in either folder: the copy fails and both tables stay closed.
    std::filesystem::remove(data + "/VorgabenV353.TAB");
    std::filesystem::remove(root / "opt/taldo/VorgabenV353.TAB");
    try {
        // The shipped file is gone from the program folder too, so the copy has nothing to copy; a
        // failed open must leave both tables inactive rather than one half open.
        t.OpenTables(true);
        ADD_FAILURE();
    } catch (const EWin32Error& e) {
        EXPECT_EQ(e.ErrorCode, 2u);
    }
    EXPECT_FALSE(t.TaldoTerminals.Active());
    EXPECT_FALSE(t.Vorgaben.Active());
}

TEST_F(Tables, NewRecordDefaultsAndTheirTexts) {
    // With EST5EDT the zone lies 5 hours west, so the default TimeZone is 5 × 3600 = 18000
    // seconds, with daylight saving on and a bias of -3600.
    setenv("TZ", "EST5EDT", 1);
    TTabellen t(&TablesMutex);
    t.OpenTables(true);
    t.LockAndInsert();
    MemTable& r = t.TaldoTerminals;
    struct Expected {
        const char* field;
        platform::Variant value;
    } expected[] = {
        {"MACAddress", "00:1B:99:XX:XX:XX"},
        {"TimeZone", 18000},
        {"DayLightSaving", true},
        {"DayLightSavingsBias", -3600},
        {"IPAddress", "192.168.99.1"},
        {"SubnetMask", "255.255.255.0"},
        {"DefaultGateway", "0.0.0.0"},
        {"TCPDatenPort", 8000},
        {"MaxFileAgeSec", 30},
        {"DiskFreeBytesMin", 32},
        {"GlobalTransferPath", true},
        {"TransferPath", ""},
        {"DownLoadBegin", 0.0},
        {"LastCompleteDownLoad", 0.0},
        {"VerbindungsArt", static_cast<int>(vaTcpIp)},
        {"TransmitConfig", true},
        {"TransmitUpdate", false},
        {"Language", "EN"},
        {"Bezeichnung", "???"},
        {"Comport", 1},
        {"GprsAccessPointName", ""},
        {"GprsHostPort", 8001},
        {"AccessTimeFrom", 0.0},
        {"AccessTimeTo", 0.0},
        {"ArchivAktivieren", false},
        {"FirmwareVersion", 0},
        {"DisplayNextDownload", true},
        {"DisplayNextDownloadIntervall", 28},
        {"DisplayDuration", 5},
        {"GprsRoamingAllowed", false},
        {"DownloadProtocol", false},
    };
    // Each listed field must carry its default as soon as LockAndInsert has made the new record,
    // before any value is assigned.
    for (const Expected& e : expected)
        EXPECT_EQ(r.FieldByName(e.field).Value(), e.value) << e.field;
    // Every stored field gets a value on insert; only fields of another kind may stay null.
    for (int i = 0; i < r.FieldCount(); ++i)
        EXPECT_FALSE(r.Fields(i).Kind() == platform::FieldKind::Data && r.Fields(i).IsNull())
            << r.Fields(i).FieldName();
    EXPECT_EQ(r.FieldByName("NoDownloadTimeout").DisplayText(), "!");
    EXPECT_EQ(r.FieldByName("FirmwareVersion").DisplayText(), "???");
    EXPECT_EQ(r.FieldByName("VerbindungsArtAnzeige").AsString(), "TCP/IP");
    // The display text of the zone groups thousands with a dot, so 18000 shows as "18.000".
    EXPECT_EQ(r.FieldByName("TimeZone").DisplayText(), "18.000");
    EXPECT_EQ(r.FieldByName("AccessTimeFrom").DisplayText(), "00:00:00");
    // Fifty fields in all, of which the layout test below finds 48 stored.
    EXPECT_EQ(r.FieldCount(), 50);
    t.CancelAndUnlock();

    // A zone given by rules; a language module of the user's language.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    WriteTextFile(platform::LanguageModuleFolder() + "/Taldo.FR.lng",
                  "#locale=0x000C\n5010=Bonjour\n");
    // The language pack is loaded from the module folder so that a module matching the French
    // locale exists; the default Language then becomes "FR".
    platform::LanguagePack().Load(platform::LanguageModuleFolder());
    t.LockAndInsert();
    EXPECT_EQ(r.FieldByName("TimeZone").AsInteger(), -3600);
    EXPECT_TRUE(r.FieldByName("DayLightSaving").AsBoolean());
    EXPECT_EQ(r.FieldByName("Language").AsString(), "FR");
    t.CancelAndUnlock();
    // The environment and the language pack are put back so later tests see neither the zone nor
    // the French module.
    unsetenv("TZ");
    unsetenv("LC_ALL");
    platform::LanguagePack().Load(root / "none");
}

TEST_F(Tables, FieldTexts) {
    TTabellen t(&TablesMutex);
    t.OpenTables(true);
    AddTerminal(t, "00:1B:99:00:00:01");
    MemTable& r = t.TaldoTerminals;
    struct Case {
        platform::Variant firmware;
        const char* text;
    } firmware[] = {
        {353, "V3.5.3"}, {100, "V1.0.0"}, {0, "???"}, {platform::Variant(), "???"}, {-5, "???"}};
    struct Download {
        platform::Variant last;
        int limit;
        const char* text;
    } downloads[] = {
        {Now(), 3, " "}, {Now() - 4, 3, "!"}, {Now() - 4, 10, " "}, {platform::Variant(), 3, "!"}};
    t.LockAndEdit();
    for (const Case& c : firmware) {
        r.FieldByName("FirmwareVersion").SetValue(c.firmware);
        EXPECT_EQ(r.FieldByName("FirmwareVersion").DisplayText(), c.text);
    }
    for (const Download& d : downloads) {
        // The limit is written before each case, so the calculated field reads it afresh each
        // time.
        IniFileEx->Write("Allgemein\\WarngrenzeFuerDownloadTage", d.limit);
        r.FieldByName("LastCompleteDownLoad").SetValue(d.last);
        EXPECT_EQ(r.FieldByName("NoDownloadTimeout").DisplayText(), d.text);
    }
    t.CancelAndUnlock();
    // The limit is read with its default, which is written when missing.
    IniFileEx->Delete("Allgemein\\WarngrenzeFuerDownloadTage");
    // Reading the calculated field only to make it fetch the limit; with the key deleted it writes
    // the default 3, which Read then returns instead of 99.
    r.FieldByName("NoDownloadTimeout").AsBoolean();
    EXPECT_EQ(IniFileEx->Read("Allgemein\\WarngrenzeFuerDownloadTage", 99), 3);
}

TEST_F(Tables, LoadingNeverSetsTransmitConfigButAssignmentsDo) {
    TTabellen t(&TablesMutex);
    t.OpenTables(true);
    AddTerminal(t, "00:1B:99:00:00:01");
    MemTable& r = t.TaldoTerminals;
    // The loader's way of changing a record: reload, then edit, so clearing TransmitConfig and
    // changing a field outside the configuration keeps the flag cleared.
    t.LockReloadAndEdit();
    r.FieldByName("TransmitConfig").SetAsBoolean(false);
    r.FieldByName("Bezeichnung").SetAsString("Halle 2");  // no configuration field
    EXPECT_FALSE(r.FieldByName("TransmitConfig").AsBoolean());
    t.PostAndUnlock();
    // Neither a reload nor another object opening the file may set the flag again; only assigning
    // to a configuration field does.
    t.ReloadTables();
    EXPECT_FALSE(r.FieldByName("TransmitConfig").AsBoolean());
    TTabellen other(&TablesMutex);
    other.OpenTables(true);
    EXPECT_FALSE(other.TaldoTerminals.FieldByName("TransmitConfig").AsBoolean());
    t.LockReloadAndEdit();
    // Assigning the value the field already has still counts as a change of the configuration.
    r.FieldByName("Language").SetAsString("EN");  // same value, still an assignment
    EXPECT_TRUE(r.FieldByName("TransmitConfig").AsBoolean());
    t.PostAndUnlock();
}

TEST_F(Tables, ReloadAfterTheOtherProgramDeletedTheRecord) {
    TTabellen loader(&TablesMutex), manager(&TablesMutex);
    loader.OpenTables(true);
    manager.OpenTables(true);
    AddTerminal(manager, "00:1B:99:00:00:01");
    AddTerminal(manager, "00:1B:99:00:00:02");
    // The loader's copy is loaded before the manager deletes record 02, so its cursor stands on a
    // record that the reload will no longer find.
    loader.LoadTable(&loader.TaldoTerminals);
    ASSERT_TRUE(loader.TaldoTerminals.Locate("MACAddress", "00:1B:99:00:00:02"));
    ASSERT_TRUE(manager.TaldoTerminals.Locate("MACAddress", "00:1B:99:00:00:02"));
    manager.LockAndDelete();
    manager.PostAndUnlock();
    try {
        // The reload raises a plain Exception with its own message rather than ETableAccess, and
        // it must not leave the lock held.
        loader.LockReloadAndEdit();
        ADD_FAILURE();
    } catch (const ETableAccess&) {
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Datensatz nach Reload nicht gefunden");
    }
    // The failed reload still replaced the rows: only record 01 remains.
    EXPECT_EQ(loader.TaldoTerminals.RecordCount(), 1);
    // The lock is free for the next thread.
    std::atomic<bool> had{false};
    std::thread([&] {
        had = TablesMutex.Access2(0);
        if (had) TablesMutex.Release();
    }).join();
    EXPECT_TRUE(had);
}

TEST_F(Tables, AUserThatKeepsOneRecordStillChangesTheWholeFile) {
    const AnsiString a = "00:1B:99:00:00:01", b = "00:1B:99:00:00:02", c = "00:1B:99:00:00:03";
    TTabellen manager(&TablesMutex), client(&TablesMutex);
    manager.OpenTables(true);
    for (const AnsiString& mac : {a, b, c}) AddTerminal(manager, mac);
    auto kept = [&] {
        MemTable& t = client.TaldoTerminals;
        return t.RecordCount() == 1 ? t.FieldByName("MACAddress").AsString() : AnsiString("-");
    };
    // KeepOnlyRecord is called before OpenTables, so the first load already shows record b alone.
    client.KeepOnlyRecord(b);
    client.OpenTables(true);
    EXPECT_EQ(kept(), b);

    // The other program changes another record meanwhile; the client's change reloads the whole
    // file, saves it whole and keeps its own record alone again.
    ASSERT_TRUE(manager.TaldoTerminals.Locate("MACAddress", c));
    manager.LockReloadAndEdit();
    manager.TaldoTerminals.FieldByName("Bezeichnung").SetAsString("Werkstatt");
    manager.PostAndUnlock();
    // Within its reload-to-save span the client sees all three records, so its save writes the
    // manager's "Werkstatt" back unchanged.
    client.LockReloadAndEdit();
    EXPECT_EQ(client.TaldoTerminals.RecordCount(), 3);
    client.TaldoTerminals.FieldByName("Comport").SetAsInteger(7);
    client.PostAndUnlock();
    EXPECT_EQ(kept(), b);
    manager.LoadTable(&manager.TaldoTerminals);
    ASSERT_EQ(manager.TaldoTerminals.RecordCount(), 3);
    ASSERT_TRUE(manager.TaldoTerminals.Locate("MACAddress", c));
    EXPECT_EQ(manager.TaldoTerminals.FieldByName("Bezeichnung").AsString(), "Werkstatt");
    ASSERT_TRUE(manager.TaldoTerminals.Locate("MACAddress", b));
    EXPECT_EQ(manager.TaldoTerminals.FieldByName("Comport").AsInteger(), 7);

    // Saved or changed without its reload, the record alone would overwrite the others: refused.
    EXPECT_THROW(client.SaveTable(&client.TaldoTerminals), Exception);
    client.LockAndEdit();
    client.TaldoTerminals.FieldByName("Comport").SetAsInteger(8);
    EXPECT_THROW(client.PostAndUnlock(), Exception);
    client.CancelAndUnlock();
    manager.LoadTable(&manager.TaldoTerminals);
    EXPECT_EQ(manager.TaldoTerminals.RecordCount(), 3);
    ASSERT_TRUE(manager.TaldoTerminals.Locate("MACAddress", b));

    // A cancelled change, a nested one and a reload end on the record alone too.
    client.LockReloadAndEdit();
    client.CancelAndUnlock();
    EXPECT_EQ(kept(), b);
    client.LockReloadAndEdit();
    // Cancelling the table directly keeps the span open: a reload inside it still shows three
    // records, and only PostAndUnlock ends it, after which a reload shows b alone with its Comport
    // of 7.
    client.TaldoTerminals.Cancel();
    client.ReloadTables();
    EXPECT_EQ(client.TaldoTerminals.RecordCount(), 3);
    client.PostAndUnlock();
    client.ReloadTables();
    EXPECT_EQ(kept(), b);
    EXPECT_EQ(client.TaldoTerminals.FieldByName("Comport").AsInteger(), 7);

    // Its record removed by the other program: the reload fails and keeps none.
    manager.LockAndDelete();
    manager.PostAndUnlock();
    // The client's record is gone, so its reload raises and the table is left empty rather than
    // showing the others.
    EXPECT_THROW(client.ReloadTables(), Exception);
    EXPECT_TRUE(client.TaldoTerminals.IsEmpty());
    // A new kept id takes effect on the next load.
    client.KeepOnlyRecord(a);
    client.LoadTable(&client.TaldoTerminals);
    EXPECT_EQ(kept(), a);
    client.KeepOnlyRecord("");
    EXPECT_TRUE(client.TaldoTerminals.IsEmpty());
}

TEST_F(Tables, SecondThreadGivesUpAfter2000Ms) {
    TTabellen first(&TablesMutex);
    first.OpenTables(true);
    AddTerminal(first, "00:1B:99:00:00:01");
    // Opened before: loading waits for the lock file, which the first one now holds.
    TTabellen second(&TablesMutex);
    second.OpenTables(true);
    first.LockReloadAndEdit();
    std::atomic<long long> waitedMs{-1};
    std::atomic<bool> access{false};
    // The wait runs in another thread so it does not hold the process's lock; the attempt must
    // give up with "Tabelle in Benutzung".
    std::thread([&] {
        auto start = std::chrono::steady_clock::now();
        try {
            second.LockReloadAndEdit();
        } catch (const ETableAccess& e) {
            access = e.Message == "Tabelle in Benutzung";
        }
        waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    }).join();
    EXPECT_TRUE(access);
    // At least 2000 ms, less 10 ms of slack for timer resolution.
    EXPECT_GE(waitedMs, 1990);
    first.PostAndUnlock();
    std::atomic<bool> later{false};
    // After PostAndUnlock a fresh object in a new thread must get the lock at once.
    std::thread([&] {
        TTabellen third(&TablesMutex);
        third.OpenTables(true);
        third.LockReloadAndEdit();
        third.CancelAndUnlock();
        later = true;
    }).join();
    EXPECT_TRUE(later);
}

TEST_F(Tables, OlderLayoutsHoldTheFieldsOfTheirVersion) {
    TTabellen t(&TablesMutex);
    struct Case {
        MemTable* table;
        int stored;
        const char* last;
    } cases[] = {
        {&t.TaldoTerminalsV000, 31, "AccessTimeTo"},
        {&t.TaldoTerminalsV200, 36, "CleanUpDownLoadKey"},
        {&t.TaldoTerminalsV207, 37, "CompanyCardEnabled"},
        {&t.TaldoTerminalsV332, 45, "DisplayDuration"},
        {&t.TaldoTerminalsV335, 46, "DisplayRestSteering"},
        {&t.TaldoTerminalsV340, 48, "DownloadProtocol"},
        {&t.TaldoTerminals, 48, "DownloadProtocol"},
    };
    for (const Case& c : cases) {
        std::vector<AnsiString> stored;
        for (int i = 0; i < c.table->FieldCount(); ++i)
            if (c.table->Fields(i).Kind() == platform::FieldKind::Data)
                stored.push_back(c.table->Fields(i).FieldName());
        EXPECT_EQ(static_cast<int>(stored.size()), c.stored) << c.table->Name;
        EXPECT_EQ(stored.back(), c.last) << c.table->Name;
        // Every layout has the connection kind's display field, while only the V000 layout lacks
        // NoDownloadTimeout.
        EXPECT_TRUE(c.table->FindField("VerbindungsArtAnzeige")) << c.table->Name;
        EXPECT_EQ(c.table->FindField("NoDownloadTimeout") != nullptr,
                  c.table != &t.TaldoTerminalsV000);
    }
    // In the V000 layout the field at index 21 is DeleteArchiveUntilFree.
    EXPECT_EQ(t.TaldoTerminalsV000.Fields(21).FieldName(), "DeleteArchiveUntilFree");
    EXPECT_FALSE(t.TaldoTerminalsV000.FieldByName("MACAddress").Required);
    EXPECT_TRUE(t.TaldoTerminalsV340.FieldByName("MACAddress").Required);
    // An explicit version text gives the file name of that layout.
    EXPECT_EQ(t.DataFileName(&t.TaldoTerminalsV340, "V340"), data + "/TaldoTerminalsV340.TAB");
}

TEST_F(Tables, ProgramVersionFromTheFileName) {
    struct Case {
        const char* path;
        const char* text;
        int number;  // -1: no number
    } cases[] = {
        {"/opt/taldo/TaldoDownloadV353", "V353", 353},
        {"/opt/taldo/TaldoDownloadServV353", "V353", 353},
        {"/opt/taldo/TaldoDownloadServV353.Exe", "V353", 353},
        {"/opt/v7/taldodownloadv12", "V12", 12},
        {"/opt/taldo/TaldoDownloadSetupUtility", "V", -1},
        {"/opt/taldo/loader", "V", -1},
    };
    TTabellen t(&TablesMutex);
    for (const Case& c : cases) {
        SetProgramPathForTesting(c.path);
        EXPECT_EQ(ProgramVersionText(), c.text) << c.path;
        // Without digits the text is "V" alone and the number raises EConvertError.
        if (c.number >= 0)
            EXPECT_EQ(ProgramVersionNumber(), c.number) << c.path;
        else
            EXPECT_THROW(ProgramVersionNumber(), EConvertError) << c.path;
    }
    // Without "V" the file is named after the stem and that letter.
    EXPECT_EQ(t.DataFileName(&t.TaldoTerminals), data + "/TaldoTerminalsV.TAB");
    EXPECT_EQ(t.ProgramFileName(&t.Vorgaben), "/opt/taldo/VorgabenV.TAB");
    EXPECT_EQ(t.DataFileName(&t.Vorgaben, ""), data + "/Vorgaben");
}

TEST_F(Tables, CorruptFileKeepsTheTableClosedAndTheFileAsItIs) {
    TTabellen t(&TablesMutex);
    t.OpenTables(true);
    AddTerminal(t, "00:1B:99:00:00:01");
    AnsiString file = t.DataFileName(&t.TaldoTerminals);
    std::string good = ReadTextFile(file);
    // Cutting the last 30 characters breaks the record line, so the file no longer parses.
    std::string cut = good.substr(0, good.size() - 30);
    WriteTextFile(file, cut);
    TTabellen u(&TablesMutex);
    try {
        u.OpenTables(true);  // 26 attempts, 2.5 s
        ADD_FAILURE();
    } catch (const platform::EMemTableError& e) {
        EXPECT_NE(e.Message.find(file), std::string::npos) << e.Message;
        EXPECT_NE(e.Message.find("Zeile 2"), std::string::npos) << e.Message;
    }
    EXPECT_FALSE(u.TablesOpen());
    // A failed open leaves the table closed with no rows, and a save of it is refused, so the
    // broken file is never overwritten.
    EXPECT_EQ(u.TaldoTerminals.RecordCount(), 0);
    try {
        u.SaveTable(&u.TaldoTerminals);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Tabelle nicht geöffnet");
    }
    EXPECT_EQ(ReadTextFile(file), cut);
    // The same failure for the loader's reload; the lock is free again.
    EXPECT_THROW(t.LockReloadAndEdit(), platform::EMemTableError);
    EXPECT_FALSE(t.TablesOpen());
    // Access2(0) must succeed at once; it is released again so the lock is free for the rest of
    // the test.
    EXPECT_TRUE(TablesMutex.Access2(0));
    TablesMutex.Release();
    // Once the file is whole again, the next OpenTables succeeds.
    WriteTextFile(file, good);
    u.OpenTables(true);
    EXPECT_EQ(u.TaldoTerminals.RecordCount(), 1);
}

// One process changes records the loader's way while the other saves the whole table again and
// again: every read of the file parses, and no change gets lost to a torn file.
TEST_F(Tables, TwoProcessesShareTheTerminalFile) {
    const int terminals = 20;
    AnsiString file;
    {
        TTabellen t(&TablesMutex);
        t.OpenTables(true);
        // "%2.2d" pads to two digits, so i = 7 gives "00:1B:99:00:00:07".
        for (int i = 0; i < terminals; ++i) AddTerminal(t, Format("00:1B:99:00:00:%2.2d", i));
        file = t.DataFileName(&t.TaldoTerminals);
    }
    auto probe = [&](MemTable& m) {
        m.LoadFromFile(file);  // one attempt: the file must be whole
        return m.RecordCount() == terminals;
    };
    // The child changes records the loader's way while the parent keeps saving the whole table, so
    // writes of both processes overlap.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int rc = 0;
        try {
            TTabellen t(&TablesMutex);
            t.OpenTables(true);
            MemTable check("check");
            TTabellen layout(&TablesMutex);
            // 150 cycles over the 20 terminals in turn (i % 20), each setting the port to 9000 + i
            // and a new name; a probe that does not find all 20 rows ends the loop with code 2.
            for (int i = 0; i < 150 && rc == 0; ++i) {
                t.TaldoTerminals.Locate("MACAddress",
                                        Format("00:1B:99:00:00:%2.2d", i % terminals));
                t.LockReloadAndEdit();
                t.TaldoTerminals.FieldByName("TCPDatenPort").SetAsInteger(9000 + i);
                t.TaldoTerminals.FieldByName("Bezeichnung").SetAsString(Format("Lauf %d", i));
                t.PostAndUnlock();
                // A separate object opens an empty table with the same fields, used only to parse
                // the file as it lies on disk.
                layout.TaldoTerminals.Open();
                if (!probe(layout.TaldoTerminals)) rc = 2;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
            rc = 1;
        }
        _exit(rc);
    }
    TTabellen t(&TablesMutex);
    t.OpenTables(true);
    TTabellen layout(&TablesMutex);
    layout.TaldoTerminals.Open();
    int saves = 0, status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        // Each pass reads the file once before saving, so any torn write by the child shows as a
        // failed parse or a wrong row count.
        ASSERT_TRUE(probe(layout.TaldoTerminals));
        t.SaveTable(&t.TaldoTerminals);
        ++saves;
        // WNOHANG only polls, so the parent keeps saving until the child has ended or the 20
        // seconds are up.
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "child did not end";
        }
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // More than one save means the parent's saves really ran while the child worked.
    EXPECT_GT(saves, 1);
    EXPECT_TRUE(probe(layout.TaldoTerminals));
}

namespace {

// Adds one to TCPDatenPort of the terminal the loader's way; false on any failure.
bool CountUp(TTabellen& t, const AnsiString& mac) {
    try {
        if (!t.TaldoTerminals.Locate("MACAddress", mac)) return false;
        t.LockReloadAndEdit();
        try {
            platform::Field& port = t.TaldoTerminals.FieldByName("TCPDatenPort");
            port.SetAsInteger(port.AsInteger() + 1);
            t.PostAndUnlock();
        } catch (...) {
            t.CancelAndUnlock();
            throw;
        }
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", mac.c_str(), e.what());
        return false;
    }
}

// Loads the file afresh so the value includes what other processes saved; -1 when the terminal is
// missing.
int PortOf(TTabellen& t, const AnsiString& mac) {
    t.LoadTable(&t.TaldoTerminals);
    return t.TaldoTerminals.Locate("MACAddress", mac)
               ? t.TaldoTerminals.FieldByName("TCPDatenPort").AsInteger()
               : -1;
}

const char* const kShared = "00:1B:99:00:00:01";
const char* const kOwn[] = {"00:1B:99:00:00:02", "00:1B:99:00:00:03"};

}  // namespace

// Two processes (the service and the management program, or two services) change records the
// loader's way at once, on one shared record and on one of their own each: the lock file holds
// every reload-to-save span, so no update is lost.
TEST_F(Tables, TwoProcessesLoseNoUpdate) {
    {
        TTabellen t(&TablesMutex);
        t.OpenTables(true);
        for (const char* mac : {kShared, kOwn[0], kOwn[1]}) AddTerminal(t, mac);
    }
    // Two children each add one to the shared record and to their own record 1000 times, so no
    // lost update means the shared port ends 2000 above its default of 8000 and each own port 1000
    // above it.
    const int cycles = 1000;
    auto codes = testing_support::RunInChildren(2, [&](int c) {
        TTabellen t(&TablesMutex);
        t.OpenTables(true);
        int failed = 0;
        for (int i = 0; i < cycles; ++i) {
            if (!CountUp(t, kShared)) ++failed;
            if (!CountUp(t, kOwn[c])) ++failed;
        }
        return failed == 0 ? 0 : 1;
    });
    // Each child reports 0 when all of its cycles succeeded.
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    TTabellen t(&TablesMutex);
    t.OpenTables(true);
    EXPECT_EQ(PortOf(t, kShared) - 8000, 2 * cycles) << "lost updates";
    for (const char* mac : kOwn) EXPECT_EQ(PortOf(t, mac) - 8000, cycles) << mac;
}

// The operator's edit holds the process's lock alone: while one process keeps a record in edit,
// the other goes on changing records the loader's way.
TEST_F(Tables, OperatorsEditDoesNotHoldUpTheOtherProcess) {
    TTabellen t(&TablesMutex);
    t.OpenTables(true);
    for (const char* mac : {kShared, kOwn[0]}) AddTerminal(t, mac);
    const int cycles = 200;
    int editing[2];
    // The pipe holds the child back until the parent has its record in edit.
    ASSERT_EQ(::pipe(editing), 0);
    // Started before the edit, so that it inherits no lock of this process.
    pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        int rc = 0;
        try {
            TTabellen tables(&TablesMutex);
            tables.OpenTables(true);
            char c;
            // The child blocks here until the parent writes one byte, then runs its cycles on its
            // own record and on the record the parent is editing.
            if (::read(editing[0], &c, 1) != 1) rc = 2;
            for (int i = 0; i < cycles && rc == 0; ++i)
                if (!CountUp(tables, kOwn[0]) || !CountUp(tables, kShared)) rc = 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            rc = 3;
        }
        ::_exit(rc);
    }
    ASSERT_TRUE(t.TaldoTerminals.Locate("MACAddress", kShared));
    t.LockAndEdit();
    t.TaldoTerminals.FieldByName("Bezeichnung").SetAsString("am Bildschirm");
    // Sent only after LockAndEdit and the field change, so every one of the child's cycles runs
    // during the parent's edit.
    ASSERT_EQ(::write(editing[1], "e", 1), 1);
    int status = 0;
    ::waitpid(other, &status, 0);
    // The other process has ended its cycles while this one still edits.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The parent's edit is still open after the child finished all 200 cycles on both records.
    EXPECT_EQ(t.TaldoTerminals.State(), DataSetState::Edit);
    // Cancelling drops the parent's change, so the ports show only the child's 200 additions.
    t.CancelAndUnlock();
    EXPECT_EQ(PortOf(t, kOwn[0]) - 8000, cycles);
    EXPECT_EQ(PortOf(t, kShared) - 8000, cycles);
    ::close(editing[0]);
    ::close(editing[1]);
}

// A process that dies within its reload-to-save span leaves the lock file free.
TEST_F(Tables, LockOfADeadProcessIsFree) {
    TTabellen t(&TablesMutex);
    t.OpenTables(true);
    AddTerminal(t, kShared);
    // The child takes the lock file with LockReloadAndEdit and is killed inside its span without
    // unlocking.
    auto codes = testing_support::RunInChildren(1, [&](int) {
        TTabellen other(&TablesMutex);
        other.OpenTables(true);
        other.LockReloadAndEdit();
        ::kill(::getpid(), SIGKILL);
        return 0;
    });
    // A child killed by SIGKILL reports 128 plus the signal's number.
    EXPECT_EQ(codes, std::vector<int>{128 + SIGKILL});
    EXPECT_TRUE(CountUp(t, kShared));
    // The parent's cycle got the lock and added one to the default 8000.
    EXPECT_EQ(PortOf(t, kShared), 8001);
}

TEST_F(Tables, FilesAreNeverWritableByEveryAccount) {
    // A mask of zero leaves the mode up to the code that creates the files, so the check shows the
    // mode they choose.
    mode_t old = ::umask(0);
    {
        TTabellen t(&TablesMutex);
        t.OpenTables(true);
        AddTerminal(t, kShared);
    }
    ::umask(old);
    for (const char* name :
         {"TaldoTerminalsV353.TAB", "TaldoTerminalsV353.TAB.lock", "VorgabenV353.TAB"}) {
        struct stat st {};
        ASSERT_EQ(::stat((data + "/" + name).c_str(), &st), 0) << name;
        // 0664 gives read and write to owner and group and read only to others.
        EXPECT_EQ(st.st_mode & 07777, 0664u) << name;
    }
}
