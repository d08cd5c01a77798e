// Changes records through a table thread from many threads at once until it is killed, for the
// test that kills it in the middle of a save. Each thread keeps one record (the first n of the
// terminal file in their order) and counts its Comport up; after each change has returned it
// writes one line "<MACAddress> <count>" to standard output.
// Arguments: the program file (its name gives the version) and n.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/MemTable.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "tables/TerminalTableThread.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: program records\n");
        return 2;
    }
    SetProgramPathForTesting(argv[1]);
    const int records = std::atoi(argv[2]);
    std::vector<AnsiString> macs;
    {
        TTabellen tables(&TablesMutex);
        tables.OpenTables(true);
        platform::MemTable& t = tables.TaldoTerminals;
        for (t.First(); !t.Eof() && static_cast<int>(macs.size()) < records; t.Next())
            macs.push_back(t.FieldByName("MACAddress").AsString());
    }
    TerminalTableThread thread(&TablesMutex);
    std::vector<std::thread> threads;
    for (const AnsiString& mac : macs)
        threads.emplace_back([&thread, mac] {
            TTabellen user(&TablesMutex);
            user.KeepOnlyRecord(mac);
            thread.Open(user);
            for (int count = 1;; ++count) {
                try {
                    thread.ChangeRecord(user, [count](platform::MemTable& t) {
                        t.FieldByName("Comport").SetAsInteger(count);
                    });
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "%s: %s\n", mac.c_str(), e.what());
                    std::_Exit(1);
                }
                const std::string line = mac + " " + std::to_string(count) + "\n";
                if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    std::_Exit(1);
            }
        });
    for (auto& t : threads) t.join();
}
