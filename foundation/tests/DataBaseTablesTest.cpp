#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/DataBaseTables.h"
#include "foundation/DataFolders.h"
#include "foundation/ExceptionEx.h"
#include "foundation/MessageBoxes.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TThreadEx.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

using platform::FieldType;
using testing_support::RaisedCode;
using testing_support::RaisedMessage;
using testing_support::ReadTextFile;
using testing_support::TestRoot;

namespace {

// A table whose engine refuses: the first `failures` edits and deletes fail with `code`
// (every one when failures is negative).
class RefusingTable : public TTable {
  public:
    RefusingTable() {
        AddField("Id", FieldType::Integer);
        Open();
        for (int i = 1; i <= 3; ++i) {
            Append();
            FieldByName("Id").SetAsInteger(i);
            Post();
        }
    }
    void Edit() override {
        ++tries;
        Refuse();
        TTable::Edit();
    }
    void Delete() override {
        ++tries;
        Refuse();
        TTable::Delete();
    }
    void Refresh() override { ++refreshes; }

    unsigned short code = DBIERR_LOCKED;
    int failures = -1;
    std::atomic<int> tries{0};
    std::atomic<int> refreshes{0};

  private:
    void Refuse() {
        if (failures == 0) return;
        if (failures > 0) --failures;
        throw EDBEngineError(code);
    }
};

class TableFunctions : public ::testing::Test {
  protected:
    void SetUp() override { IniFileEx = new TIniFileEx(root / "prog.ini"); }
    void TearDown() override {
        delete IniFileEx;
        IniFileEx = nullptr;
    }
    // Runs f in a thread, moving the test clock on by steps[i] ms each time the thread sleeps,
    // and checks that each sleep lasts exactly that long; returns what f raised.
    AnsiString RunSleeping(const std::function<void()>& f, const std::vector<int>& steps) {
        AnsiString raised = "(nothing raised)";
        std::thread worker([&] { raised = RaisedMessage(f); });
        for (int ms : steps) {
            clock.WaitForSleepers(1);
            clock.Advance(ms - 1);
            EXPECT_EQ(clock.Sleepers(), 1) << "a sleep shorter than " << ms << " ms";
            clock.Advance(1);
        }
        worker.join();
        EXPECT_EQ(clock.Sleepers(), 0) << "a sleep more";
        return raised;
    }

    TestRoot root;
    platform::TestClock clock;
    platform::ScriptedMessageBoxes boxes;
};

const char kLocked[] = "Datensatz von einem anderen Benutzer gesperrt.";
const char kDeleted[] = "Datensatz/Schlüssel gelöscht.";

}  // namespace

TEST_F(TableFunctions, ALockedRecordIsTriedAgainAfterEachWait) {
    RefusingTable table;
    EXPECT_EQ(RunSleeping([&] { TableEdit(&table, 100, 3); }, {100, 100, 100}), kLocked);
    EXPECT_EQ(table.tries, 4);
    EXPECT_EQ(table.State(), platform::DataSetState::Browse);

    table.tries = 0;
    table.failures = 2;
    EXPECT_EQ(RunSleeping([&] { TableDelete(&table, 40, 5); }, {40, 40}), "(nothing raised)");
    EXPECT_EQ(table.tries, 3);
    EXPECT_EQ(table.RecordCount(), 2);
}

TEST_F(TableFunctions, ADeletedRecordIsLoggedAndTheTableReadAgainThreeTimes) {
    RefusingTable table;
    table.code = DBIERR_KEYORRECDELETED;
    EXPECT_EQ(RunSleeping([&] { TableEdit(&table, 100, 3); }, {200, 200, 200}), kDeleted);
    EXPECT_EQ(table.tries, 4);
    EXPECT_EQ(table.refreshes, 3);

    // One row each: the process, the message, the engine's errors and the class.
    const std::string log = ReadTextFile(ApplicationDataFolder() + "/PROTOCOL.CSV");
    const std::string row =
        "\"Table Edit\",\"" + std::string(kDeleted) + "\",\"-" + kDeleted + "\",\"EDBEngineError\"";
    size_t rows = 0;
    for (size_t at = log.find(row); at != std::string::npos; at = log.find(row, at + 1)) ++rows;
    EXPECT_EQ(rows, 3u) << log;
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(TableFunctions, OtherFailuresAreRaisedAtOnce) {
    RefusingTable table;
    table.code = 0x2206;  // another engine error
    EXPECT_EQ(RaisedMessage([&] { TableEdit(&table, 100, 3); }), "Datenbank-Engine-Fehler $2206");
    EXPECT_EQ(table.tries, 1);

    TTable closed;  // the table's own failure
    closed.AddField("Id", FieldType::Integer);
    closed.Open();
    EXPECT_EQ(RaisedMessage([&] { TableEdit(&closed, 100, 3); }),
              "Kein Datensatz zum Bearbeiten vorhanden");
}

TEST_F(TableFunctions, TableEmptyDeletesEveryRecordUnlessAborted) {
    RefusingTable table;
    table.failures = 0;
    std::atomic<int> abort{1};
    EXPECT_EQ(RaisedMessage<EUserAbort>([&] { TableEmpty(&table, &abort); }),
              "Abbruch durch Benutzer");
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_EQ(table.tries, 0);

    abort = 0;
    EXPECT_TRUE(TableEmpty(&table, &abort));
    EXPECT_TRUE(table.IsEmpty());
    abort = 1;
    EXPECT_TRUE(TableEmpty(&table, &abort));  // empty: true at once
    EXPECT_TRUE(TableEmpty(&table, nullptr));
}

TEST_F(TableFunctions, TheEngineErrorsTexts) {
    EXPECT_EQ(EBDEError("ModifyFieldDef", 0).Message, "ModifyFieldDef");
    EXPECT_EQ(EBDEError("ModifyFieldDef", DBIERR_LOCKED).Message,
              std::string("ModifyFieldDef") + kLocked);
    EXPECT_EQ(EBDEError("ModifyFieldDef", 0x2206).Code, 0x2206);

    EDBEngineError two({{DBIERR_LOCKED, kLocked, 0}, {0x2206, "Detail", 7}});
    EXPECT_EQ(two.Message, std::string(kLocked) + "\nDetail");
    EXPECT_EQ(two.Errors(0).Category(), 0x28);
    EXPECT_EQ(two.Errors(0).SubCode(), 0x01);
    ExceptionMessageBox(nullptr, "Taldo - Tabelle", two);
    TFormEx form;
    ExceptionMessageBox(&form, "Taldo - Tabelle", two);
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    for (const auto& box : boxes.Boxes()) {
        EXPECT_EQ(box.text, two.Message);
        EXPECT_EQ(box.style, MB_ICONERROR | MB_OK);
    }
}

TEST_F(TableFunctions, RestructuresCheckTheirArgumentsAndAreNotSupported) {
    RefusingTable table;
    EXPECT_EQ(RaisedMessage([&] { ModifyFieldDef(&table, "Name", 257, 0, 0); }),
              "Keine Angabe für die Stringlänge");
    EXPECT_EQ(RaisedMessage([&] { ModifyFieldDef(&table, "Anzahl", 3, 0, 4); }),
              "Angabe für Stringlänge nicht benötigt");
    EXPECT_EQ(RaisedCode([&] { ModifyFieldDef(&table, "Name", 257, 0, 20); }), 50u);
    EXPECT_EQ(RaisedCode([&] { ModifyFieldDef(&table, FLDDesc{}); }), 50u);
    EXPECT_EQ(RaisedMessage([&] { ModifyValityCheck(&table, "id", 1, 1, 5, 0, 0, 0, 0); }),
              "ModifyFieldDef - Feldnamen nicht gefunden");
    EXPECT_EQ(RaisedCode([&] { ModifyValityCheck(&table, "Id", 1, 1, 5, 0, 0, 0, 0); }), 50u);
    EXPECT_EQ(RaisedCode([&] { ModifyValityCheck(&table, "Id", 0, 1, AnsiString("7")); }), 50u);
    EXPECT_EQ(RaisedCode([&] { ModifyValityCheck(&table, VCHKDesc{}); }), 50u);

    TDatabase database;
    EXPECT_EQ(RaisedMessage([&] { DataBaseDisconnect(&database, 0); }),
              "Datenbank 'Not Connected'");
    EXPECT_EQ(BdeSetNetDir("/var/lib/Norvale", 0), 0);
    EXPECT_EQ(BdeSetNetDir("/var/lib/Norvale", 1), 0);
}
