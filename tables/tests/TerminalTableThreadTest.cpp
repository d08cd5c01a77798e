// The table thread that serves the users of one process which keep one record alone: their
// record changes, made by many threads at once, are saved together and all reach the file in
// the order they were made; a change of a record removed meanwhile fails alone; a file that
// another program put in place is read again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MutexSem.h"
#include "platform/Format.h"
#include "platform/MemTable.h"
#include "platform/SharedFile.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "tables/TerminalTableThread.h"
#include "tables/tests/TablesFixture.h"
#include "testing/TestRoot.h"

using platform::MemTable;
using tables_test::Tables;

namespace {

std::atomic<int> gSaves{0};

void CountSave(const AnsiString& temporary) {
    if (temporary.find("TaldoTerminals") != AnsiString::npos) ++gSaves;
}

AnsiString Mac(int i) {
    return Format("00:1B:99:00:01:%2.2X", i);
}

// A user that keeps one terminal's record alone, opened through the thread.
std::unique_ptr<TTabellen> Keeping(TerminalTableThread& thread, const AnsiString& mac) {
    auto user = std::make_unique<TTabellen>(&TablesMutex);
    user->KeepOnlyRecord(mac);
    thread.Open(*user);
    return user;
}

// Adds one to DisplayDuration of the record in edit.
void CountUp(MemTable& t) {
    platform::Field& f = t.FieldByName("DisplayDuration");
    f.SetAsInteger(f.AsInteger() + 1);
}

int FieldOf(const AnsiString& mac, const char* field) {
    TTabellen t(&TablesMutex);
    t.OpenTables(true);
    return t.TaldoTerminals.Locate("MACAddress", mac)
               ? t.TaldoTerminals.FieldByName(field).AsInteger()
               : -1;
}

// Holds the process's lock of the tables on a thread of its own until released, so that the
// table thread waits with the first request while the others queue up behind it.
class HeldTables {
  public:
    HeldTables() {
        thread_ = std::thread([this] {
            TablesMutex.Access(10000);
            held_ = true;
            while (!release_) std::this_thread::yield();
            TablesMutex.Release();
        });
        while (!held_) std::this_thread::yield();
    }
    ~HeldTables() { Release(); }
    void Release() {
        release_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::atomic<bool> held_{false}, release_{false};
    std::thread thread_;
};

}  // namespace

// Many client threads at once, two on each record, count up and set their own field: every
// change reaches the file, each applied to the record as the changes before it left it, the last
// change of each field wins, and the changes that waited together were saved once.
TEST_F(Tables, ChangesOfManyThreadsAllReachTheFileSavedTogether) {
    const int records = 25, changes = 8;
    {
        TTabellen t(&TablesMutex);
        t.OpenTables(true);
        for (int i = 0; i < records; ++i) AddTerminal(t, Mac(i));
    }
    TerminalTableThread thread(&TablesMutex);
    std::vector<std::unique_ptr<TTabellen>> users;
    for (int i = 0; i < 2 * records; ++i) users.push_back(Keeping(thread, Mac(i % records)));
    for (auto& user : users) ASSERT_EQ(user->TaldoTerminals.RecordCount(), 1);

    // Each user's changes first to last, all users at once.
    const auto run = [&](int first, int last) {
        std::vector<std::thread> threads;
        for (size_t u = 0; u < users.size(); ++u)
            threads.emplace_back([&, u, first, last] {
                for (int c = first; c <= last; ++c) {
                    try {
                        thread.ChangeRecord(*users[u], [&](MemTable& t) {
                            CountUp(t);
                            // The first user of a record sets its port, the second its comport.
                            t.FieldByName(u < records ? "TCPDatenPort" : "Comport").SetAsInteger(c);
                        });
                    } catch (const std::exception& e) {
                        ADD_FAILURE() << e.what();
                    }
                }
            });
        return threads;
    };
    gSaves = 0;
    platform::SetPublishHookForTesting(CountSave);
    {
        // The first changes wait for the lock; all others queue up behind them meanwhile and are
        // saved together next.
        HeldTables held;
        auto threads = run(1, 1);
        while (thread.Pending() < users.size()) std::this_thread::yield();
        held.Release();
        for (auto& t : threads) t.join();
    }
    platform::SetPublishHookForTesting(nullptr);
    EXPECT_GE(gSaves, 1);
    EXPECT_LE(gSaves, 2);
    for (size_t u = 0; u < users.size(); ++u) {
        // The user's own record as saved.
        const MemTable& own = users[u]->TaldoTerminals;
        ASSERT_EQ(own.RecordCount(), 1);
        EXPECT_EQ(own.FieldByName("MACAddress").AsString(), Mac(static_cast<int>(u) % records));
        EXPECT_EQ(own.FieldByName(u < records ? "TCPDatenPort" : "Comport").AsInteger(), 1);
    }
    for (auto& t : run(2, changes)) t.join();
    for (int i = 0; i < records; ++i) {
        EXPECT_EQ(FieldOf(Mac(i), "DisplayDuration"), 5 + 2 * changes) << "lost updates";
        EXPECT_EQ(FieldOf(Mac(i), "TCPDatenPort"), changes) << "an older change won";
        EXPECT_EQ(FieldOf(Mac(i), "Comport"), changes);
    }
}

// In one group, a change of a record that another program removed meanwhile fails alone with
// 60705; the others are saved, and the user of the removed record keeps none.
TEST_F(Tables, AChangeOfARecordRemovedMeanwhileFailsAlone) {
    TTabellen manager(&TablesMutex);
    manager.OpenTables(true);
    for (int i = 0; i < 3; ++i) AddTerminal(manager, Mac(i));
    TerminalTableThread thread(&TablesMutex);
    std::vector<std::unique_ptr<TTabellen>> users;
    for (int i = 0; i < 3; ++i) users.push_back(Keeping(thread, Mac(i)));
    ASSERT_TRUE(manager.TaldoTerminals.Locate("MACAddress", Mac(1)));
    manager.LockAndDelete();
    manager.PostAndUnlock();

    std::vector<AnsiString> outcome(3);
    {
        HeldTables held;
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([&, i] {
                try {
                    thread.ChangeRecord(*users[i], CountUp);
                    outcome[i] = "saved";
                } catch (const ETableAccess&) {
                    outcome[i] = "ETableAccess";
                } catch (const Exception& e) {
                    outcome[i] = e.Message;
                }
            });
        while (thread.Pending() < 3) std::this_thread::yield();
        held.Release();
        for (auto& t : threads) t.join();
    }
    EXPECT_EQ(outcome,
              (std::vector<AnsiString>{"saved", "Datensatz nach Reload nicht gefunden", "saved"}));
    EXPECT_EQ(FieldOf(Mac(0), "DisplayDuration"), 6);
    EXPECT_EQ(FieldOf(Mac(1), "DisplayDuration"), -1);
    EXPECT_EQ(FieldOf(Mac(2), "DisplayDuration"), 6);
    EXPECT_TRUE(users[1]->TaldoTerminals.IsEmpty());
    // Its reload fails the same way; a load keeps none.
    EXPECT_NO_THROW(thread.Reload(*users[0]));
    try {
        thread.Reload(*users[1]);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Datensatz nach Reload nicht gefunden");
    }
    thread.Load(*users[1]);
    EXPECT_TRUE(users[1]->TaldoTerminals.IsEmpty());
}

// A file that another program put in place between two changes is read again, even when it has
// the size and the modification time of the file it replaced: its records stay.
TEST_F(Tables, AFileReplacedBetweenTwoChangesIsReadAgain) {
    TTabellen manager(&TablesMutex);
    manager.OpenTables(true);
    for (int i = 0; i < 2; ++i) AddTerminal(manager, Mac(i));
    const AnsiString file = manager.DataFileName(&manager.TaldoTerminals);
    TerminalTableThread thread(&TablesMutex);
    auto user = Keeping(thread, Mac(0));
    thread.ChangeRecord(*user, CountUp);

    // The other program renames record 1 (a text of the same length) and writes the file
    // beside it, with the old modification time, and renames it into place.
    std::string text = testing_support::ReadTextFile(file);
    const size_t at = text.find("\"???\"", text.find(Mac(1)));
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 5, "\"Ost\"");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const std::string beside = file + ".other";
    testing_support::WriteTextFile(beside, text);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, beside.c_str(), times, 0), 0);
    ASSERT_EQ(::rename(beside.c_str(), file.c_str()), 0);

    thread.ChangeRecord(*user, CountUp);
    EXPECT_EQ(FieldOf(Mac(0), "DisplayDuration"), 7);
    TTabellen check(&TablesMutex);
    check.OpenTables(true);
    ASSERT_TRUE(check.TaldoTerminals.Locate("MACAddress", Mac(1)));
    EXPECT_EQ(check.TaldoTerminals.FieldByName("Bezeichnung").AsString(), "Ost");
}

// What a change raised, and what failed a whole group, reach each caller as raised (type and
// text), and the caller may change it, as a client thread puts its device id before the text,
// while the table thread goes on with the next group: the raised object belongs to that caller
// alone by then (ThreadSanitizer sees every access).
TEST_F(Tables, WhatFailedBelongsToItsCallerAlone) {
    const int callers = 4;
    {
        TTabellen t(&TablesMutex);
        t.OpenTables(true);
        for (int i = 0; i < callers; ++i) AddTerminal(t, Mac(i));
    }
    TerminalTableThread thread(&TablesMutex);
    std::vector<std::unique_ptr<TTabellen>> users;
    for (int i = 0; i < callers; ++i) users.push_back(Keeping(thread, Mac(i)));
    const AnsiString file = users[0]->DataFileName(&users[0]->TaldoTerminals);
    const auto all = [&](const std::function<void(int)>& caller) {
        std::vector<std::thread> threads;
        for (int c = 0; c < callers; ++c) threads.emplace_back(caller, c);
        for (auto& t : threads) t.join();
    };
    all([&](int c) {
        for (int round = 0; round < 100; ++round) {
            try {
                thread.ChangeRecord(*users[c], [&](MemTable&) {
                    if (round % 2) throw ETableAccess("Tabelle in Benutzung");
                });
                EXPECT_EQ(round % 2, 0);
            } catch (Exception& e) {
                EXPECT_TRUE(dynamic_cast<ETableAccess*>(&e));
                EXPECT_EQ(e.Message, "Tabelle in Benutzung");
                e.Message = std::to_string(c) + " - " + e.Message;
            }
        }
    });
    // A file that cannot be read fails the group: every caller gets it.
    testing_support::WriteTextFile(file, "not a table\n");
    all([&](int c) {
        try {
            thread.ChangeRecord(*users[c], CountUp);
            ADD_FAILURE() << "saved";
        } catch (Exception& e) {
            EXPECT_FALSE(e.Message.empty());
            e.Message = std::to_string(c) + " - " + e.Message;
        }
    });
}
