// The terminal pages' decisions without widgets: the formats of a device id and an address, the
// checks of a terminal record before it is saved, the colour of a terminal's row in the grid,
// the fields a check box of the orders clears, and the buttons of browse mode.
//
// Errors: CheckRequiredFields and CheckTerminalRecord raise Exception with the system's text of
// the first check that fails; the others do not raise.
// Any thread (they read only what they are given; a table belongs to its thread).
#pragma once

#include <vector>

#include "platform/DateTime.h"
#include "platform/MemTable.h"
#include "platform/Text.h"

// 17 characters: six groups of two digits or upper-case letters A-F, joined by ':'.
bool IsValidMacAddress(const AnsiString& s);
// Exactly four decimal groups of 0 to 255 joined by '.', no leading zeros (a lone 0 is a
// group), nothing before, between or after; 255.255.255.255 (the broadcast address) is refused.
bool IsValidIpAddress(const AnsiString& s);

// The first field in field order that is required and Null or of empty text: 50137 with its
// display label.
void CheckRequiredFields(platform::MemTable* dataSet);
// The checks of a terminal record in edit or insert state before "&Speichern", in this order,
// the first failure raising: required fields (50137); a Null archive date becomes 0.0; device
// id (50136); IP address (50128); subnet mask (50129); default gateway and GPRS DNS server when
// given (50130, 50131); TCP port and GPRS server port at most 65535 (50132, 50133); without the
// global transfer folder its own folder given (50134) and existing (50135); archive dates in
// order (50115).
void CheckTerminalRecord(platform::MemTable& terminals);

// A terminal row's background in the grid.
enum class TTerminalRowColour {
    Default,      // the grid's own colour
    LightBlue,    // commissioning or re-initialisation pending (0xFFEAD5)
    LightOrange,  // software update pending (0x81BFFF)
    InfoBk,       // configuration pending (the system's hint colour)
    LightRed,     // no complete download within 10 days, or never (0x9393FF)
};
// What the colour of a row depends on.
struct TTerminalRowFacts {
    bool ErstInbetriebnahme = false;
    bool NeuInitialisierung = false;
    bool TransmitUpdate = false;
    bool TransmitConfig = false;
    bool Downloaded = false;  // LastCompleteDownLoad not Null
    TDateTime LastCompleteDownLoad = 0;
};
// The first matching test: commissioning or re-initialisation, update, configuration, no
// download in the last 10 days (Null or 0.0 count as never), else the grid's own.
TTerminalRowColour TerminalRowColour(const TTerminalRowFacts& facts, TDateTime now);
// The fields the facts are read from, found once for a table (a grid asks for every cell it
// paints); raises EMemTableError for a field the table lacks.
struct TTerminalRowFields {
    int ErstInbetriebnahme = -1, NeuInitialisierung = -1, TransmitUpdate = -1, TransmitConfig = -1,
        LastCompleteDownLoad = -1;
};
TTerminalRowFields TerminalRowFieldsOf(const platform::MemTable& terminals);
// The facts of a terminal table's row as posted (the cursor does not move; Null booleans are
// false).
TTerminalRowFacts TerminalRowFactsOf(platform::MemTable& terminals, int row,
                                     const TTerminalRowFields& fields);
TTerminalRowFacts TerminalRowFactsOf(platform::MemTable& terminals, int row);

// The order fields that a click on a check box of "Parameter II" clears (its own field is set
// by the click): TransmitUpdate or ArchivAktivieren: TransmitConfig, ErstInbetriebnahme,
// NeuInitialisierung; ErstInbetriebnahme: TransmitConfig, TransmitUpdate, NeuInitialisierung;
// NeuInitialisierung: TransmitConfig, ErstInbetriebnahme, TransmitUpdate; others: none.
std::vector<AnsiString> InterlockedFields(const AnsiString& clickedField);

// The buttons of browse mode: "&Neu" on the terminal list and the parameter pages, "&Löschen"
// where "&Neu" is and a terminal exists, "&Ändern" where "&Löschen" is or on the global
// settings page.
struct TBrowseButtons {
    bool Neu = false;
    bool Loeschen = false;
    bool Aendern = false;
};
TBrowseButtons BrowseButtons(bool terminalPage, bool settingsPage, bool tableEmpty);
