// The configuration record of one terminal as the terminal reads it: the 324 bytes of "Nut.CFG"
// (packed, little-endian, texts in Windows-1252); its first 18 bytes, the device id and a NUL,
// are "NutInit.CFG".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Text.h"

namespace platform {
class MemTable;
}

constexpr size_t kTerminalConfigSize = 324;
constexpr size_t kTerminalInitConfigSize = 18;

struct TerminalConfig {
    AnsiString MACAddress;      // the device id, 17 characters
    uint32_t CreationTime = 0;  // UTC, Unix seconds
    int32_t TimeZone = 0;
    bool DayLightSaving = false;
    int32_t DayLightSavingsBias = 0;
    AnsiString IPAddress;
    AnsiString SubnetMask;
    AnsiString DefaultGateway;
    uint32_t TCPDatenPort = 0;
    uint32_t MaxFileAgeSec = 0;
    uint32_t DiskFreeBytesMin = 0;
    AnsiString Language;
    AnsiString GprsAccessPointName;
    AnsiString GprsUserName;
    AnsiString GprsPassword;
    AnsiString GprsHostAddress;
    uint32_t GprsHostPort = 0;
    AnsiString GprsDnsServer;
    uint32_t AccessTimeFrom = 0;  // seconds after midnight
    uint32_t AccessTimeTo = 0;
    bool CleanUpDownLoadKey = false;
    bool CompanyCardEnabled = false;
    AnsiString USBStickUploadIdent;  // the first 10 characters are stored
    int32_t USBStickUploadIdentActive = 0;
    bool GprsRoamingAllowed = false;

    // The record's bytes: texts cut to their field and NUL-filled, Booleans 0 or -1.
    std::string Bytes() const;
};

// Fills the record from the current row of the terminal table (TTabellen::TaldoTerminals) and
// the ini values "Allgemein\USBStickUploadIdent" (default "++PRESET++") and
// "Allgemein\USBStickUploadIdentActive" (default 1) of IniFileEx, read afresh; a missing value
// is written with its default. Raises 50036 for an empty device id, 50032 for one that is not
// 17 characters long, and EConvertError for a Null value or a negative one where the record
// holds an unsigned value.
void FillTerminalConfig(TerminalConfig& config, platform::MemTable* terminals);
// The same with the two ini values given.
void FillTerminalConfig(TerminalConfig& config, platform::MemTable* terminals,
                        const AnsiString& uploadIdent, int uploadIdentActive);

// Stamps the creation time (now, UTC) and writes the 324 bytes as the file (atomically).
void WriteTerminalConfig(TerminalConfig& config, const AnsiString& path);
// Writes the 18 bytes of "NutInit.CFG" as the file (atomically).
void WriteTerminalInitConfig(const TerminalConfig& config, const AnsiString& path);
