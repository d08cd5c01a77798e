// One thread that holds a copy of the whole terminal table for the threads of a process that
// would otherwise each read and save the whole file for every change: the threads of terminals
// connected in, which keep their own record alone (TTabellen::KeepOnlyRecord), and the polling
// thread while the server of those terminals runs.
//
// Its users' requests run on the thread in the order they were made. Record changes that wait
// together are applied to one load of the file and saved once, under both locks of the tables:
// each change stands on its record, edits, runs the caller's change and posts; a change whose
// record is gone fails alone with 60705 "Datensatz nach Reload nicht gefunden", as does one that
// raises. Changes of one record keep their order. The file is read only when it is no longer the
// one the thread last read or wrote (TTabellen::LoadTable), and memory for the whole table is
// taken once for all users. A caller learns of its change only after the save that holds it has
// reached the disk.
//
// After each request the user's tables hold the records as the thread's copy holds them then:
// all of them, or the kept record alone; the user's terminal table stands on the record it stood
// on.
//
// Errors: a request that waited longer than the tables' lock would let it wait (2000 ms) raises
// ETableAccess "Tabelle in Benutzung" and changes nothing; what fails a whole group (the locks,
// a file that cannot be read or written) reaches every caller of the group that did not fail
// alone, and the users' tables stay as they were then. A thread that cannot be made raises the
// Windows error.
// Threads: every request may be called from any thread but the table thread itself, for a user
// that belongs to the calling thread; the caller waits until its request has been served. The
// destructor serves the requests made and ends the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/MutexSem.h"
#include "platform/MemTable.h"
#include "tables/TaldoLoaderTabellenUnit.h"

class TerminalTableThread {
  public:
    // lock: the process's TablesMutex, not owned.
    explicit TerminalTableThread(TMutexSem* lock);
    ~TerminalTableThread();
    TerminalTableThread(const TerminalTableThread&) = delete;
    TerminalTableThread& operator=(const TerminalTableThread&) = delete;

    // Opens the user's tables (OpenTables(true)) from the thread's copy.
    void Open(TTabellen& user);
    // The user's terminal table as the file holds it now (LoadTable).
    void Load(TTabellen& user);
    // The same, standing on the record it stood on: 60705 when that is gone (ReloadTables).
    void Reload(TTabellen& user);
    // Changes the user's current record (LockReloadAndEdit, change, PostAndUnlock).
    void ChangeRecord(TTabellen& user, const std::function<void(platform::MemTable&)>& change);

    // The requests asked for and not yet served (tests watch it).
    size_t Pending();

  private:
    enum class Kind { Open, Load, Reload, Change };
    struct Request {
        Kind kind;
        TTabellen* user;
        const std::function<void(platform::MemTable&)>* change;
        std::chrono::steady_clock::time_point latest;  // the latest start
        bool finished = false;                         // under mutex_
        std::exception_ptr failure;                    // under mutex_, until finished
    };
    void Ask(Kind kind, TTabellen& user, const std::function<void(platform::MemTable&)>* change);
    void Serve();
    void ServeGroup(std::deque<Request*>& group);
    // Hands the outcome to the caller, who alone holds the failure from then on; the request is
    // not touched again.
    void Finish(Request& request, std::exception_ptr failure);

    TMutexSem* lock_;
    std::unique_ptr<TTabellen> whole_;  // the thread's copy, made and used on the thread
    std::mutex mutex_;
    std::condition_variable asked_;
    std::condition_variable finished_;
    std::deque<Request*> requests_;  // under mutex_
    size_t pending_ = 0;             // under mutex_
    bool stopping_ = false;          // under mutex_
    std::thread thread_;             // made under mutex_
};
