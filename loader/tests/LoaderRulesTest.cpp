// The pure rules of the loader: device ids, the address and USB serial of a terminal, and the
// class test of the report functions.
#include <gtest/gtest.h>

#include "loader/ScLoaderThreadUnit.h"
#include "loader/internal/LoaderParts.h"
#include "platform/MemTable.h"

using platform::FieldType;
using platform::MemTable;

namespace {

// A row with the fields the rules read; texts wider than a terminal record holds them.
struct Row {
    MemTable table{"Row"};
    Row() {
        table.AddField("MACAddress", FieldType::String, 30);
        table.AddField("IPAddress", FieldType::String, 30);
        table.AddField("TCPDatenPort", FieldType::Integer);
        table.AddField("DhcpActive", FieldType::Boolean);
        table.AddField("ErstInbetriebnahme", FieldType::Boolean);
        table.Open();
        table.Insert();
    }
    platform::Field& operator[](const char* name) { return table.FieldByName(name); }
};

}  // namespace

TEST(LoaderRules, DeviceIdsOfExactly17Characters) {
    Row row;
    EXPECT_FALSE(loader_internal::ValidDeviceId(row["MACAddress"]));  // Null
    for (auto [id, valid] : {std::pair{"02:00:00:12:AB:CD", true},
                             {"02:00:00:12:AB:C", false},
                             {"02:00:00:12:AB:CDE", false},
                             {"", false},
                             {"ä2:00:00:12:AB:CD", true}}) {  // characters, not bytes
        row["MACAddress"].SetAsString(id);
        EXPECT_EQ(loader_internal::ValidDeviceId(row["MACAddress"]), valid) << id;
    }
}

TEST(LoaderRules, TerminalAddressByCommissioningDhcpOrRow) {
    Row row;
    row["MACAddress"].SetAsString("02:00:00:0A:0B:0c");
    row["IPAddress"].SetAsString("10.1.2.3");
    row["TCPDatenPort"].SetAsInteger(8123);
    auto address = [&] {
        const auto a = loader_internal::TerminalAddress(row.table);
        return a.host + ":" + std::to_string(a.port);
    };
    EXPECT_EQ(address(), "10.1.2.3:8123");
    row["DhcpActive"].SetAsBoolean(true);
    EXPECT_EQ(address(), "QXT0200000A0B0c:8123");  // in the case stored
    row["ErstInbetriebnahme"].SetAsBoolean(true);
    EXPECT_EQ(address(), "192.168.99.1:8000");
}

TEST(LoaderRules, UsbSerialFromTheLastThreeBytes) {
    EXPECT_EQ(loader_internal::UsbSerialNumber("02:00:00:12:AB:CD"), "DV12ABCD");
}

TEST(LoaderRules, ReportsRefuseAThreadOfAnotherClass) {
    struct TTCPIPClientThreadLookalike : LoaderThread {};
    TTCPIPClientThreadLookalike other;
    for (auto report : {+[](LoaderThread* t) { ThreadMessage("x", t, "id"); },
                        +[](LoaderThread* t) { ThreadExceptionMessage("x", t, ""); },
                        +[](LoaderThread* t) { ThreadMessageBreak(t); },
                        +[](LoaderThread* t) { DownloadVexuFiles(t, "/tmp", 1, "id", 0); },
                        +[](LoaderThread* t) { ProcessTerminal(t, "", "", "", 1, "id", 0); }}) {
        try {
            report(&other);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "Unerwartete TThread-Klasse");
        }
    }
}
