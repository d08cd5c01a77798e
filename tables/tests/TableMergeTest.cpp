// The management program's side of the terminal file: the load that keeps what it has, and the
// reload-and-merge cycle against a second TTabellen that changes records the loader's way.
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>

#include "foundation/MutexSem.h"
#include "platform/MemTable.h"
#include "platform/SharedFile.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "tables/tests/TablesFixture.h"
#include "testing/DrivenClock.h"
#include "testing/FileHolder.h"
#include "testing/TestRoot.h"

using platform::DataSetState;
using platform::MemTable;
using platform::Variant;
using testing_support::FileHolder;
using testing_support::OnDrivenClock;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;
using Kind = TRecordChange::Kind;

namespace {

const AnsiString kA = "00:1B:99:00:00:0A", kB = "00:1B:99:00:00:0B", kC = "00:1B:99:00:00:0C",
                 kD = "00:1B:99:00:00:0D";
const double kDownload = 46000.25;

// What f raised: the table's errors by their kind, others by their text.
AnsiString Raised(const std::function<void()>& f) {
    try {
        f();
    } catch (const ETableAccess& e) {
        return "ETableAccess " + e.Message;
    } catch (const platform::EMemTableError& e) {
        // A duplicate device id says so in plain words.
        return e.Message.find("Ein Terminal mit der Geräte-ID ") != AnsiString::npos
                   ? "key error"
                   : "EMemTableError";
    } catch (const EWin32Error& e) {
        return "EWin32Error " + std::to_string(e.ErrorCode);
    } catch (const Exception& e) {
        return e.Message;
    }
    return "(nothing raised)";
}

// Changes a record the loader's way: reload, edit, post and save under both locks.
void LoaderChange(TTabellen& t, const AnsiString& mac, const std::function<void(MemTable&)>& f) {
    ASSERT_TRUE(t.TaldoTerminals.Locate("MACAddress", mac)) << mac;
    t.LockReloadAndEdit();
    f(t.TaldoTerminals);
    t.PostAndUnlock();
}

// Whether another thread gets the process's table lock at once.
bool LockFree() {
    std::atomic<bool> had{false};
    std::thread([&] {
        had = TablesMutex.Access2(0);
        if (had) TablesMutex.Release();
    }).join();
    return had;
}

AnsiString At(MemTable& t) {
    return t.FieldByName("MACAddress").AsString();
}

Variant ValueIn(TTabellen& reader, const AnsiString& mac, const char* field) {
    reader.LoadTable(&reader.TaldoTerminals);
    if (!reader.TaldoTerminals.Locate("MACAddress", mac)) return "(no record)";
    return reader.TaldoTerminals.FieldByName(field).Value();
}

std::atomic<int> gSaves{0};

// Counts the saves (of any file) while it lives.
struct SaveCounter {
    SaveCounter() {
        gSaves = 0;
        platform::SetPublishHookForTesting([](const AnsiString&) { ++gSaves; });
    }
    ~SaveCounter() { platform::SetPublishHookForTesting(nullptr); }
};

// The management program's tables, the service's (another process: a process lock of its own)
// and a reader of the file.
class Merge : public tables_test::Tables {
  protected:
    // Opens the three with the terminals given in the file.
    void Start(std::initializer_list<AnsiString> macs) {
        manager.OpenTables(true);
        for (const AnsiString& mac : macs) AddTerminal(manager, mac);
        service.OpenTables(true);
        reader.OpenTables(true);
    }

    TMutexSem serviceProcess;
    TTabellen manager{&TablesMutex}, service{&serviceProcess}, reader{&TablesMutex};
    MemTable& t = manager.TaldoTerminals;
};

}  // namespace

// The refresh of the management program: a load that fails keeps the rows, the cursor and the
// open table, and the next load of a good file succeeds.
TEST_F(Merge, AFailedLoadKeepsWhatTheTableHas) {
    Start({kA, kB});
    AddTerminal(service, kC);  // the file has one more than the manager shows
    const AnsiString file = manager.DataFileName(&t);
    const std::string good = ReadTextFile(file);

    struct Case {
        const char* what;
        std::function<std::unique_ptr<FileHolder>()> spoil;  // may hold the lock file
        const char* raised;
    } cases[] = {
        {"missing file",
         [&] {
             std::filesystem::remove(file);
             return nullptr;
         },
         "EWin32Error 2"},
        {"file that does not parse",
         [&] {
             WriteTextFile(file, good.substr(0, good.size() - 30));
             return nullptr;
         },
         "EMemTableError"},
        {"lock file held by another process",
         [&] {
             auto holder = FileHolder::Locking(platform::LockFileOf(file));
             EXPECT_TRUE(holder->Opened());
             return holder;
         },
         "ETableAccess Tabelle in Benutzung"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(t.Locate("MACAddress", kB));
        const int rows = t.RecordCount();
        std::unique_ptr<FileHolder> holder = c.spoil();
        OnDrivenClock(
            [&] { EXPECT_EQ(Raised([&] { manager.LoadTableKeepingRecords(&t); }), c.raised); });
        EXPECT_TRUE(manager.TablesOpen());
        EXPECT_EQ(t.RecordCount(), rows);
        EXPECT_EQ(At(t), kB);
        holder.reset();
        WriteTextFile(file, good);
        manager.LoadTableKeepingRecords(&t);
        EXPECT_EQ(t.RecordCount(), 3);
        EXPECT_TRUE(t.Locate("MACAddress", kC));
    }
}

// While the operator edits A on screen, the service downloads from A (its download time, its
// configuration flag cleared) and changes B: the operator's save keeps all of it.
TEST_F(Merge, SaveMergesTheOperatorsChangeIntoTheFileAsItIsNow) {
    Start({kA, kB});

    ASSERT_TRUE(t.Locate("MACAddress", kA));
    manager.LockAndEdit();
    t.FieldByName("Bezeichnung").SetAsString("Halle 2");
    LoaderChange(service, kA, [](MemTable& s) {
        s.FieldByName("LastCompleteDownLoad").SetAsDateTime(kDownload);
        s.FieldByName("TransmitConfig").SetAsBoolean(false);
    });
    LoaderChange(service, kB,
                 [](MemTable& s) { s.FieldByName("TCPDatenPort").SetAsInteger(9001); });

    const TRecordChange change = manager.PendingChange();
    EXPECT_EQ(change.kind, Kind::Edit);
    EXPECT_EQ(change.macAddress, kA);
    ASSERT_EQ(change.fields.size(), 1u);
    EXPECT_EQ(change.fields[0].field, "Bezeichnung");
    manager.MergeAndUnlock(change);

    EXPECT_EQ(ValueIn(reader, kA, "Bezeichnung"), Variant("Halle 2"));
    EXPECT_EQ(ValueIn(reader, kA, "LastCompleteDownLoad"), Variant(kDownload));
    EXPECT_EQ(ValueIn(reader, kA, "TransmitConfig"), Variant(false));
    EXPECT_EQ(ValueIn(reader, kB, "TCPDatenPort"), Variant(9001));
    // The window shows the file as saved, on the record it saved; nothing stays locked.
    EXPECT_EQ(t.State(), DataSetState::Browse);
    EXPECT_EQ(At(t), kA);
    EXPECT_EQ(t.FieldByName("LastCompleteDownLoad").AsDateTime(), kDownload);
    ASSERT_TRUE(t.Locate("MACAddress", kB));
    EXPECT_EQ(t.FieldByName("TCPDatenPort").AsInteger(), 9001);
    EXPECT_TRUE(LockFree());
}

// An operator's change of a configuration field sets TransmitConfig in the file although the
// service cleared it meanwhile (the terminal got the old configuration); the flag as the
// operator left it wins over the rule when the operator changed it after that field.
TEST_F(Merge, AConfigurationChangeStillSetsTransmitConfig) {
    struct Case {
        const char* what;
        std::function<void(MemTable&)> operatorEdit;
        bool transmitConfig;
    } cases[] = {
        {"language changed", [](MemTable& t) { t.FieldByName("Language").SetAsString("DE"); },
         true},
        {"language changed, then the flag cleared (first commissioning)",
         [](MemTable& t) {
             t.FieldByName("Language").SetAsString("DE");
             t.FieldByName("TransmitConfig").SetAsBoolean(false);
             t.FieldByName("ErstInbetriebnahme").SetAsBoolean(true);
         },
         false},
    };
    Start({kA});  // TransmitConfig pending
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoaderChange(manager, kA, [](MemTable& t) {
            t.FieldByName("Language").SetAsString("EN");
            t.FieldByName("TransmitConfig").SetAsBoolean(true);
            t.FieldByName("ErstInbetriebnahme").SetAsBoolean(false);
        });
        manager.LockAndEdit();
        c.operatorEdit(manager.TaldoTerminals);
        LoaderChange(service, kA,
                     [](MemTable& s) { s.FieldByName("TransmitConfig").SetAsBoolean(false); });
        manager.MergeAndUnlock(manager.PendingChange());
        EXPECT_EQ(ValueIn(reader, kA, "Language"), Variant("DE"));
        EXPECT_EQ(ValueIn(reader, kA, "TransmitConfig"), Variant(c.transmitConfig));
    }
}

// A save that fails leaves the operator's edit or insert with its values, the rows on screen,
// the file and the edit's lock as they were: the operator corrects and saves again, or cancels.
TEST_F(Merge, AFailedMergeLeavesTheEditAsItWas) {
    Start({kA, kB});
    const AnsiString file = manager.DataFileName(&t);
    std::unique_ptr<FileHolder> holder;

    struct Case {
        const char* what;
        bool insert;
        std::function<void()> meanwhile;
        const char* raised;
        std::function<void()> correct;  // none: only cancelling is left
    } cases[] = {
        {"lock file held by another process", false,
         [&] { holder = FileHolder::Locking(platform::LockFileOf(file)); },
         "ETableAccess Tabelle in Benutzung", [&] { holder.reset(); }},
        {"inserted id present meanwhile", true,
         [&] {
             service.ReloadMergeAndSave({{Kind::Insert, "", {{"MACAddress", kC}}}});
         },
         "key error", [&] { t.FieldByName("MACAddress").SetAsString(kD); }},
        {"record deleted meanwhile", false,
         [&] {
             service.ReloadMergeAndSave({{Kind::Delete, kA, {}}});
         },
         "Datensatz nach Reload nicht gefunden", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager.LoadTable(&t);
        ASSERT_TRUE(t.Locate("MACAddress", kB));
        if (c.insert) {
            manager.LockAndInsert();
            t.FieldByName("MACAddress").SetAsString(kC);
        } else {
            ASSERT_TRUE(t.Locate("MACAddress", kA));
            manager.LockAndEdit();
        }
        t.FieldByName("Bezeichnung").SetAsString("am Bildschirm");
        const int rows = t.RecordCount();
        c.meanwhile();
        const std::string before = ReadTextFile(file);
        OnDrivenClock([&] {
            EXPECT_EQ(Raised([&] { manager.MergeAndUnlock(manager.PendingChange()); }), c.raised);
        });
        EXPECT_EQ(t.State(), c.insert ? DataSetState::Insert : DataSetState::Edit);
        EXPECT_EQ(t.FieldByName("Bezeichnung").AsString(), "am Bildschirm");
        EXPECT_EQ(t.RecordCount(), rows);
        EXPECT_EQ(ReadTextFile(file), before);
        EXPECT_FALSE(LockFree());  // the edit's lock, held once
        if (c.correct) {
            c.correct();
            const AnsiString mac = t.FieldByName("MACAddress").AsString();
            manager.MergeAndUnlock(manager.PendingChange());
            EXPECT_EQ(ValueIn(reader, mac, "Bezeichnung"), Variant("am Bildschirm"));
        } else {
            manager.CancelAndUnlock();
        }
        EXPECT_TRUE(LockFree());
    }
    EXPECT_EQ(ValueIn(reader, kC, "Bezeichnung"), Variant("???"));  // the service's insert
}

// The operator's delete removes the record from the file as it is now; what the service changed
// on another record stays.
TEST_F(Merge, ADeleteRemovesTheRecordFromTheFreshFile) {
    Start({kA, kB, kC});
    ASSERT_TRUE(t.Locate("MACAddress", kB));
    manager.LockAndDelete();
    LoaderChange(service, kA, [](MemTable& s) {
        s.FieldByName("LastCompleteDownLoad").SetAsDateTime(kDownload);
    });
    manager.MergeAndUnlock({Kind::Delete, kB, {}});
    EXPECT_EQ(ValueIn(reader, kB, "MACAddress"), Variant("(no record)"));
    EXPECT_EQ(ValueIn(reader, kA, "LastCompleteDownLoad"), Variant(kDownload));
    EXPECT_EQ(reader.TaldoTerminals.RecordCount(), 2);
    EXPECT_EQ(At(t), kC);  // where the deleted record stood
    EXPECT_TRUE(LockFree());
}

// Changes to many records (an identifier change marking every terminal, order flags cleared) in
// one cycle: one reload, one save; one change that fails saves none of them.
TEST_F(Merge, OneCycleChangesManyRecordsWithOneSave) {
    Start({kA, kB, kC});
    for (const AnsiString& mac : {kA, kB, kC})
        LoaderChange(service, mac, [](MemTable& s) {
            s.FieldByName("TransmitConfig").SetAsBoolean(false);
            s.FieldByName("LastCompleteDownLoad").SetAsDateTime(kDownload);
        });
    const AnsiString file = manager.DataFileName(&t);
    {
        SaveCounter saves;
        manager.ReloadMergeAndSave({
            {Kind::Edit, kA, {{"TransmitConfig", true}, {"TransmitUpdate", true}}},
            {Kind::Edit, kB, {{"TransmitConfig", true}}},
            {Kind::Delete, kC, {}},
            {Kind::Insert, "", {{"MACAddress", kD}, {"Bezeichnung", "neu"}}},
        });
        EXPECT_EQ(gSaves, 1);
    }
    for (const AnsiString& mac : {kA, kB}) {
        EXPECT_EQ(ValueIn(reader, mac, "TransmitConfig"), Variant(true)) << mac;
        EXPECT_EQ(ValueIn(reader, mac, "LastCompleteDownLoad"), Variant(kDownload)) << mac;
    }
    EXPECT_EQ(ValueIn(reader, kA, "TransmitUpdate"), Variant(true));
    EXPECT_EQ(ValueIn(reader, kB, "TransmitUpdate"), Variant(false));
    EXPECT_EQ(ValueIn(reader, kC, "MACAddress"), Variant("(no record)"));
    EXPECT_EQ(ValueIn(reader, kD, "Bezeichnung"), Variant("neu"));
    EXPECT_EQ(ValueIn(reader, kD, "TCPDatenPort"), Variant(8000));  // the insert defaults
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(At(t), kD);

    // All or nothing; a cycle that changes nothing writes nothing.
    const std::string before = ReadTextFile(file);
    SaveCounter saves;
    EXPECT_EQ(Raised([&] {
                  manager.ReloadMergeAndSave({{Kind::Edit, kA, {{"Bezeichnung", "x"}}},
                                              {Kind::Edit, kC, {{"Bezeichnung", "y"}}}});
              }),
              "Datensatz nach Reload nicht gefunden");
    manager.ReloadMergeAndSave({{Kind::Edit, kA, {}}});
    EXPECT_EQ(gSaves, 0);
    EXPECT_EQ(ReadTextFile(file), before);
    EXPECT_TRUE(LockFree());
}
