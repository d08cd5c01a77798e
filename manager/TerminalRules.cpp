/*
 * Implements the terminal pages' plain-data decisions: format tests for device ids and IPv4
 * addresses, the ordered save checks of a terminal record, the row-colour rules and the reading of
 * their inputs, the interlock of order check boxes, and the browse-mode buttons.
 * CheckTerminalRecord builds on the two format tests and CheckRequiredFields, stopping at the
 * first failure. TerminalRowFactsOf feeds TerminalRowColour, and TerminalRowFieldsOf resolves the
 * column indexes once so that painting many cells needs no lookups by name.
 */
#include "manager/TerminalRules.h"

#include <variant>

#include "foundation/TimeFunctions.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/StringTable.h"

using platform::Field;
using platform::MemTable;
using platform::Variant;

bool IsValidMacAddress(const AnsiString& s) {
    // Example: "00:1A:2B:3C:4D:5E" passes. Positions 2, 5, 8, 11 and 14 must be ':' and the rest
    // upper-case hex digits, so "00:1a:..." fails.
    if (s.size() != 17) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i % 3 == 2) {
            if (c != ':') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool IsValidIpAddress(const AnsiString& s) {
    // Four groups of at most three digits plus three dots need at most 15 characters, so anything
    // longer is refused before parsing.
    if (s.size() > 15) return false;
    int groups = 0;
    size_t at = 0;
    while (true) {
        size_t end = at;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        const size_t digits = end - at;
        // An empty group, a fourth digit or a leading zero fails: "01" fails, "0" passes.
        if (digits == 0 || digits > 3 || (digits > 1 && s[at] == '0')) return false;
        // With at most three digits stoi cannot overflow; "256" fails here.
        if (std::stoi(s.substr(at, digits)) > 255) return false;
        ++groups;
        if (end == s.size()) break;
        if (s[end] != '.' || groups == 4) return false;
        at = end + 1;
    }
    return groups == 4 && s != "255.255.255.255";
}

void CheckRequiredFields(MemTable* dataSet) {
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
        const Field& f = dataSet->Fields(i);
        // Null or empty text both count as missing; the first such field in field order raises.
        if (f.Required && (f.IsNull() || f.Text().empty()))
            throw Exception(Format(LoadStr(50137), f.DisplayName()));
    }
}

void CheckTerminalRecord(MemTable& t) {
    auto field = [&](const char* name) -> Field& { return t.FieldByName(name); };
    auto fail = [](int id) { throw Exception(LoadStr(id)); };
    // a.
    CheckRequiredFields(&t);
    // b.
    for (const char* date : {"ArchivAktivierenDateFrom", "ArchivAktivierenDateTo"})
        if (field(date).IsNull()) field(date).SetAsDateTime(0.0);
    // c. to g.
    if (!IsValidMacAddress(field("MACAddress").AsString())) fail(50136);
    if (!IsValidIpAddress(field("IPAddress").AsString())) fail(50128);
    if (!IsValidIpAddress(field("SubnetMask").AsString())) fail(50129);
    const AnsiString gateway = field("DefaultGateway").AsString();
    // Gateway and DNS server are optional, so empty text passes.
    if (!gateway.empty() && !IsValidIpAddress(gateway)) fail(50130);
    const AnsiString dns = field("GprsDnsServer").AsString();
    if (!dns.empty() && !IsValidIpAddress(dns)) fail(50131);
    // h., i.
    if (field("TCPDatenPort").AsInteger() > 65535) fail(50132);
    if (field("GprsHostPort").AsInteger() > 65535) fail(50133);
    // j., k.
    if (!field("GlobalTransferPath").AsBoolean()) {
        const AnsiString folder = field("TransferPath").AsString();
        if (folder.empty()) fail(50134);
        if (!platform::FolderExists(folder)) fail(50135);
    }
    // l.
    const TDateTime from = field("ArchivAktivierenDateFrom").AsDateTime();
    const TDateTime to = field("ArchivAktivierenDateTo").AsDateTime();
    // The order is checked only when archiving is on and both dates are set: from 10 and to 5
    // fails, from 10 and to 0.0 passes.
    if (field("ArchivAktivieren").AsBoolean() && from != 0.0 && to != 0.0 && from > to) fail(50115);
}

TTerminalRowColour TerminalRowColour(const TTerminalRowFacts& f, TDateTime now) {
    // The order of the tests sets the priority: a terminal with commissioning pending and a stale
    // download is light blue, not light red.
    if (f.ErstInbetriebnahme || f.NeuInitialisierung) return TTerminalRowColour::LightBlue;
    if (f.TransmitUpdate) return TTerminalRowColour::LightOrange;
    if (f.TransmitConfig) return TTerminalRowColour::InfoBk;
    // Example: last download on day 100 and now day 111 gives 110 < 111, light red; now day 109
    // gives the default. A date of 0.0 is always stale.
    if (!f.Downloaded || f.LastCompleteDownLoad + Days(10) < now)
        return TTerminalRowColour::LightRed;
    return TTerminalRowColour::Default;
}

TTerminalRowFields TerminalRowFieldsOf(const MemTable& t) {
    TTerminalRowFields fields;
    fields.ErstInbetriebnahme = t.FieldByName("ErstInbetriebnahme").Index();
    fields.NeuInitialisierung = t.FieldByName("NeuInitialisierung").Index();
    fields.TransmitUpdate = t.FieldByName("TransmitUpdate").Index();
    fields.TransmitConfig = t.FieldByName("TransmitConfig").Index();
    fields.LastCompleteDownLoad = t.FieldByName("LastCompleteDownLoad").Index();
    return fields;
}

TTerminalRowFacts TerminalRowFactsOf(MemTable& t, int row, const TTerminalRowFields& fields) {
    // A cell holding anything but a bool true, Null included, reads as false.
    auto flag = [&](int field) {
        const Variant v = t.RowValue(row, field);
        const auto* b = std::get_if<bool>(&v.Get());
        return b && *b;
    };
    TTerminalRowFacts f;
    f.ErstInbetriebnahme = flag(fields.ErstInbetriebnahme);
    f.NeuInitialisierung = flag(fields.NeuInitialisierung);
    f.TransmitUpdate = flag(fields.TransmitUpdate);
    f.TransmitConfig = flag(fields.TransmitConfig);
    const Variant last = t.RowValue(row, fields.LastCompleteDownLoad);
    // Downloaded is set only when the cell holds a double; Null leaves it false with date 0.
    if (const auto* d = std::get_if<double>(&last.Get())) {
        f.Downloaded = true;
        f.LastCompleteDownLoad = *d;
    }
    return f;
}

TTerminalRowFacts TerminalRowFactsOf(MemTable& t, int row) {
    // Looks the fields up on every call; for many rows use the overload with cached indexes.
    return TerminalRowFactsOf(t, row, TerminalRowFieldsOf(t));
}

std::vector<AnsiString> InterlockedFields(const AnsiString& clicked) {
    const AnsiString upper = UpperCase(clicked);
    // The comparison works on the upper-cased name, so the field's case does not matter.
    if (upper == "TRANSMITUPDATE" || upper == "ARCHIVAKTIVIEREN")
        return {"TransmitConfig", "ErstInbetriebnahme", "NeuInitialisierung"};
    if (upper == "ERSTINBETRIEBNAHME")
        return {"TransmitConfig", "TransmitUpdate", "NeuInitialisierung"};
    if (upper == "NEUINITIALISIERUNG")
        return {"TransmitConfig", "ErstInbetriebnahme", "TransmitUpdate"};
    return {};
}

TBrowseButtons BrowseButtons(bool terminalPage, bool settingsPage, bool tableEmpty) {
    TBrowseButtons b;
    b.Neu = terminalPage;
    // Example: the terminal page with an empty table gives only Neu; the settings page gives only
    // Aendern.
    b.Loeschen = b.Neu && !tableEmpty;
    b.Aendern = b.Loeschen || settingsPage;
    return b;
}
