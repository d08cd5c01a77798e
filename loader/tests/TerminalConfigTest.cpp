#include <gtest/gtest.h>

#include "foundation/TIniFileEx.h"
#include "foundation/Tools.h"
#include "loader/TerminalConfig.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/MemTable.h"
#include "platform/SharedFile.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "testing/GivenTz.h"
#include "testing/TestRoot.h"

namespace {

// A new row of the terminal table with its defaults, a real device id and a known time zone.
class TerminalRow : public ::testing::Test {
  protected:
    void SetUp() override {
        table.Open();
        table.Insert();
        Set("MACAddress", "00:1B:99:01:02:03");
        Set("TimeZone", -3600LL);
        Set("DayLightSaving", false);
        Set("Language", "EN");
    }

    void Set(const char* name, const platform::Variant& value) {
        table.FieldByName(name).SetValue(value);
    }

    std::string Fill(const AnsiString& ident = "++PRESET++", int active = 1) {
        TerminalConfig config;
        FillTerminalConfig(config, &table, ident, active);
        std::string bytes = config.Bytes();
        EXPECT_EQ(bytes.size(), kTerminalConfigSize);
        return bytes;
    }

    std::string FillFromIni() {
        TerminalConfig config;
        FillTerminalConfig(config, &table);
        return config.Bytes();
    }

    static std::string Hex(const std::string& bytes, size_t from, size_t count) {
        static const char digits[] = "0123456789ABCDEF";
        std::string out;
        for (size_t i = from; i < from + count; ++i) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            if (!out.empty()) out += ' ';
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out;
    }

    static AnsiString FillError(platform::MemTable& t) {
        try {
            TerminalConfig config;
            FillTerminalConfig(config, &t, "", 1);
        } catch (const Exception& e) {
            return e.Message;
        }
        return "no error";
    }

    testing_support::TestRoot root;
    TTabellen tabellen{&TablesMutex};
    platform::MemTable& table = tabellen.TaldoTerminals;
};

TEST_F(TerminalRow, DefaultsGiveTheKnownBytes) {
    uint32_t before = static_cast<uint32_t>(TDateTimeToUnixTime(NowZuluTime()));
    std::string b = Fill();
    EXPECT_EQ(b.substr(0, 20), std::string("00:1B:99:01:02:03\0\0\0", 20));
    uint32_t created = static_cast<uint8_t>(b[20]) | static_cast<uint8_t>(b[21]) << 8 |
                       static_cast<uint8_t>(b[22]) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(b[23])) << 24;
    EXPECT_GE(created, before);
    EXPECT_LE(created, before + 5);
    EXPECT_EQ(Hex(b, 24, 4), "F0 F1 FF FF");
    EXPECT_EQ(Hex(b, 28, 4), "00 00 00 00");
    EXPECT_EQ(Hex(b, 32, 4), "F0 F1 FF FF");
    EXPECT_EQ(b.substr(36, 16), std::string("192.168.99.1\0\0\0\0", 16));
    EXPECT_EQ(b.substr(52, 16), std::string("255.255.255.0\0\0\0", 16));
    EXPECT_EQ(b.substr(68, 16), std::string("0.0.0.0\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(Hex(b, 84, 4), "40 1F 00 00");
    EXPECT_EQ(Hex(b, 88, 4), "1E 00 00 00");
    EXPECT_EQ(Hex(b, 92, 4), "20 00 00 00");
    EXPECT_EQ(b.substr(96, 8), std::string("EN\0\0\0\0\0\0", 8));
    EXPECT_EQ(b.substr(104, 120), std::string(120, '\0'));
    EXPECT_EQ(Hex(b, 224, 4), "41 1F 00 00");
    EXPECT_EQ(b.substr(228, 30), std::string(30, '\0'));
    EXPECT_EQ(b.substr(258, 16), std::string(16, '\0'));  // access times and the two Booleans
    EXPECT_EQ(b.substr(274, 10), "++PRESET++");
    EXPECT_EQ(Hex(b, 284, 4), "01 00 00 00");
    EXPECT_EQ(b.substr(288, 36), std::string(36, '\0'));  // reserved and roaming
}

TEST_F(TerminalRow, FieldConversions) {
    Set("DayLightSaving", true);
    Set("GprsRoamingAllowed", true);
    Set("AccessTimeFrom", EncodeDateTime(2011, 5, 17, 6, 30, 0, 0));
    Set("AccessTimeTo", EncodeTime(23, 59, 59, 0));
    Set("GprsUserName", std::string(30, 'u'));
    Set("GprsPassword", "pässwort");
    std::string b = Fill("ABC", 0);
    EXPECT_EQ(Hex(b, 28, 4), "FF FF FF FF");
    EXPECT_EQ(Hex(b, 320, 4), "FF FF FF FF");
    EXPECT_EQ(Hex(b, 258, 4), "68 5B 00 00");  // 23400
    EXPECT_EQ(Hex(b, 262, 4), "7F 51 01 00");  // 86399
    EXPECT_EQ(b.substr(134, 30), std::string(30, 'u'));
    EXPECT_EQ(b.substr(164, 9), std::string("p\xE4sswort\0", 9));  // Windows-1252
    EXPECT_EQ(b.substr(274, 10), std::string("ABC\0\0\0\0\0\0\0", 10));
    EXPECT_EQ(Hex(b, 284, 4), "00 00 00 00");
    EXPECT_EQ(Fill("ABCDEFGHIJKL").substr(274, 10), "ABCDEFGHIJ");
}

TEST_F(TerminalRow, RefusesBadRows) {
    Set("MACAddress", "00:1B:99:01:02:0");
    EXPECT_EQ(FillError(table), "Ungültige Geräte-Id");
    Set("MACAddress", "");
    EXPECT_EQ(FillError(table), "Keine Geräte-Id angegeben");
    Set("MACAddress", "00:1B:99:01:02:03");
    Set("TCPDatenPort", -1LL);
    EXPECT_NE(FillError(table).find("Überlauf"), AnsiString::npos);
    Set("TCPDatenPort", 8000LL);
    table.FieldByName("GprsHostAddress").Clear();
    EXPECT_NE(FillError(table).find("(Null)"), AnsiString::npos);
}

TEST_F(TerminalRow, ReadsTheUploadIdentifierFromTheIniFile) {
    TIniFileEx ini(root / "Taldo.ini");
    IniFileEx = &ini;
    std::string preset = FillFromIni();
    EXPECT_EQ(preset.substr(274, 10), "++PRESET++");
    EXPECT_EQ(Hex(preset, 284, 4), "01 00 00 00");
    std::string text = testing_support::ReadTextFile(root / "Taldo.ini");
    EXPECT_NE(text.find("USBStickUploadIdent=++PRESET++"), std::string::npos) << text;
    EXPECT_NE(text.find("USBStickUploadIdentActive=1"), std::string::npos) << text;

    ini.Write("Allgemein\\USBStickUploadIdent", "ABC");
    ini.Write("Allgemein\\USBStickUploadIdentActive", 0);
    std::string abc = FillFromIni();
    EXPECT_EQ(abc.substr(274, 10), std::string("ABC\0\0\0\0\0\0\0", 10));
    EXPECT_EQ(Hex(abc, 284, 4), "00 00 00 00");
    IniFileEx = nullptr;
}

TEST_F(TerminalRow, WritesBothFiles) {
    TerminalConfig config;
    FillTerminalConfig(config, &table, "++PRESET++", 1);
    // An older, longer file is replaced whole.
    testing_support::WriteTextFile(root / "Nut.CFG", std::string(400, 'x'));
    WriteTerminalConfig(config, root / "Nut.CFG");
    WriteTerminalInitConfig(config, root / "NutInit.CFG");
    std::string nut, init;
    ASSERT_TRUE(platform::ReadWholeFile(root / "Nut.CFG", nut));
    ASSERT_TRUE(platform::ReadWholeFile(root / "NutInit.CFG", init));
    EXPECT_EQ(nut, config.Bytes());
    EXPECT_EQ(init, std::string("00:1B:99:01:02:03\0", 18));
}

// In zones whose changes the Windows zone record cannot express (at 26:00, 24:00 or -1:00), a
// record is written all the same, stamped with the clock's UTC time.
TEST_F(TerminalRow, IsStampedInUtcInZonesTheZoneRecordCannotExpress) {
    const uint32_t now = 1751371200;  // 2025-07-01 12:00:00 UTC
    platform::TestClock clock(int64_t{now} * 1000);
    for (const char* tz : {"Asia/Jerusalem", "Africa/Cairo", "America/Santiago", "America/Nuuk"}) {
        SCOPED_TRACE(tz);
        testing_support::GivenTz zone(tz);
        TerminalConfig config;
        FillTerminalConfig(config, &table, "++PRESET++", 1);
        const AnsiString path = root / "Nut.CFG";
        WriteTerminalConfig(config, path);
        std::string nut;
        ASSERT_TRUE(platform::ReadWholeFile(path, nut));
        ASSERT_EQ(nut.size(), kTerminalConfigSize);
        uint32_t stamp = 0;
        for (int i = 3; i >= 0; --i) stamp = stamp << 8 | static_cast<unsigned char>(nut[20 + i]);
        EXPECT_EQ(stamp, now);
    }
}

}  // namespace
