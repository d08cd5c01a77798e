#include "loader/TerminalConfig.h"

#include <algorithm>
#include <cstring>
#include <variant>

#include "foundation/TIniFileEx.h"
#include "foundation/Tools.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/MemTable.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"

namespace {

using TextMember = AnsiString TerminalConfig::*;
using UnsignedMember = uint32_t TerminalConfig::*;
using SignedMember = int32_t TerminalConfig::*;
using BooleanMember = bool TerminalConfig::*;
using Reserved = std::monostate;

// One field of the record: its width, its member and the table column it is filled from
// (nullptr: not from the table).
struct Slot {
    size_t width;
    std::variant<TextMember, UnsignedMember, SignedMember, BooleanMember, Reserved> member;
    const char* column;
    bool timeOfDay = false;  // the column is a time of day, stored as seconds after midnight
};

using C = TerminalConfig;
const Slot kLayout[] = {
    {20, &C::MACAddress, "MACAddress"},
    {4, &C::CreationTime, nullptr},
    {4, &C::TimeZone, "TimeZone"},
    {4, &C::DayLightSaving, "DayLightSaving"},
    {4, &C::DayLightSavingsBias, "DayLightSavingsBias"},
    {16, &C::IPAddress, "IPAddress"},
    {16, &C::SubnetMask, "SubnetMask"},
    {16, &C::DefaultGateway, "DefaultGateway"},
    {4, &C::TCPDatenPort, "TCPDatenPort"},
    {4, &C::MaxFileAgeSec, "MaxFileAgeSec"},
    {4, &C::DiskFreeBytesMin, "DiskFreeBytesMin"},
    {8, &C::Language, "Language"},
    {30, &C::GprsAccessPointName, "GprsAccessPointName"},
    {30, &C::GprsUserName, "GprsUserName"},
    {30, &C::GprsPassword, "GprsPassword"},
    {30, &C::GprsHostAddress, "GprsHostAddress"},
    {4, &C::GprsHostPort, "GprsHostPort"},
    {30, &C::GprsDnsServer, "GprsDnsServer"},
    {4, &C::AccessTimeFrom, "AccessTimeFrom", true},
    {4, &C::AccessTimeTo, "AccessTimeTo", true},
    {4, &C::CleanUpDownLoadKey, "CleanUpDownLoadKey"},
    {4, &C::CompanyCardEnabled, "CompanyCardEnabled"},
    {10, &C::USBStickUploadIdent, nullptr},
    {4, &C::USBStickUploadIdentActive, nullptr},
    {32, Reserved(), nullptr},
    {4, &C::GprsRoamingAllowed, "GprsRoamingAllowed"},
};

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void PutUnsigned(char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The column's value; EConvertError for Null, as the variant conversion of the class library.
const platform::Field& Value(platform::MemTable& table, const char* name, const char* type) {
    const platform::Field& field = table.FieldByName(name);
    if (field.IsNull())
        throw EConvertError(
            Format("Variante des Typs (Null) konnte nicht in Typ (%s) konvertiert werden", type));
    return field;
}

uint32_t UnsignedOf(platform::MemTable& table, const char* name) {
    int32_t value = Value(table, name, "LongWord").AsInteger();
    if (value < 0)
        throw EConvertError(
            "Überlauf bei Konvertierung von Variante des Typs (Integer) in Typ (LongWord)");
    return static_cast<uint32_t>(value);
}

// Seconds after midnight of the column's time of day.
uint32_t TimeOfDayOf(platform::MemTable& table, const char* name) {
    TDateTime t = Value(table, name, "Date").AsDateTime();
    return static_cast<uint32_t>(TDateTimeToUnixTime(EncodeDate(1970, 1, 1) + TimeOf(t)));
}

uint32_t NowUnixTime() {
    return static_cast<uint32_t>(TDateTimeToUnixTime(NowZuluTime()));
}

}  // namespace

// Texts: their characters from the start of the field, a NUL after them when they are fewer.
// Booleans: 0 or -1. Integers little-endian.
std::string TerminalConfig::Bytes() const {
    std::string bytes(kTerminalConfigSize, '\0');
    size_t pos = 0;
    for (const Slot& slot : kLayout) {
        char* at = &bytes[pos];
        std::visit(Overloaded{
                       [&](TextMember m) {
                           std::string text = Utf8ToCp1252(this->*m);
                           std::memcpy(at, text.data(), std::min(text.size(), slot.width));
                       },
                       [&](UnsignedMember m) { PutUnsigned(at, this->*m); },
                       [&](SignedMember m) { PutUnsigned(at, static_cast<uint32_t>(this->*m)); },
                       [&](BooleanMember m) { PutUnsigned(at, this->*m ? 0xFFFFFFFFu : 0u); },
                       [](Reserved) {},
                   },
                   slot.member);
        pos += slot.width;
    }
    if (pos != kTerminalConfigSize) throw Exception("TerminalConfig: Satzlänge");
    return bytes;
}

void FillTerminalConfig(TerminalConfig& config, platform::MemTable* terminals,
                        const AnsiString& uploadIdent, int uploadIdentActive) {
    config = TerminalConfig();
    platform::MemTable& t = *terminals;
    config.MACAddress = Value(t, "MACAddress", "String").AsString();
    if (config.MACAddress.empty()) throw Exception(LoadStr(50036));
    if (Utf8ToCp1252(config.MACAddress).size() != 17) throw Exception(LoadStr(50032));
    config.CreationTime = NowUnixTime();
    for (const Slot& slot : kLayout) {
        if (!slot.column) continue;
        const char* column = slot.column;
        std::visit(
            Overloaded{
                [&](TextMember m) { config.*m = Value(t, column, "String").AsString(); },
                [&](UnsignedMember m) {
                    config.*m = slot.timeOfDay ? TimeOfDayOf(t, column) : UnsignedOf(t, column);
                },
                [&](SignedMember m) { config.*m = Value(t, column, "Integer").AsInteger(); },
                [&](BooleanMember m) { config.*m = Value(t, column, "Boolean").AsBoolean(); },
                [](Reserved) {},
            },
            slot.member);
    }
    config.USBStickUploadIdent = uploadIdent;
    config.USBStickUploadIdentActive = uploadIdentActive;
}

void FillTerminalConfig(TerminalConfig& config, platform::MemTable* terminals) {
    if (!IniFileEx) throw Exception(LoadStr(22000));
    FillTerminalConfig(config, terminals, "", 0);
    config.USBStickUploadIdent = IniFileEx->Read("Allgemein\\USBStickUploadIdent", "++PRESET++");
    config.USBStickUploadIdentActive = IniFileEx->Read("Allgemein\\USBStickUploadIdentActive", 1);
}

void WriteTerminalConfig(TerminalConfig& config, const AnsiString& path) {
    config.CreationTime = NowUnixTime();
    platform::WriteFileAtomically(path, config.Bytes());
}

void WriteTerminalInitConfig(const TerminalConfig& config, const AnsiString& path) {
    platform::WriteFileAtomically(path, config.Bytes().substr(0, kTerminalInitConfigSize));
}
