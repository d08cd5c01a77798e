// The data-medium export: a terminal that no line reaches is served with a USB stick or a memory
// card that the operator prepares here for the current terminal of the list and plugs into it.
// Every file goes into the root folder of the chosen medium; the configuration record and the
// language files are those the loader uploads (loader/TerminalConfig.h, loader/LanguageFiles.h).
// No widgets: the boxes go through the platform's message boxes, the folder dialog through
// manager/FileDialogs.h, the mounted file systems through platform/MountTable.h and the file
// attributes and folder flushes through platform/MediumFiles.h, all of which tests script.
//
// Modes of PrepareDataMedium (the main window's seven menu items):
//   0 "Nut.CFG" and the terminal's language file                        TransmitConfig := false
//   1 as 0, plus "NutApp.Bin"                                           TransmitConfig := false
//   2 as 1, plus "MmcLoad.Bin" and "NutInit.CFG"                        TransmitConfig := false
//   3 the upload identifier <id>.UPL (a one-time download stick)
//   4 <id>.UPL with the system attribute (a permanent download stick)
//   5 the archive period <id>.ARC, on request <id>.UPL                ArchivAktivieren := false
//   6 the protocol request <id>.PRO (empty)                            DownloadProtocol := false
// <id> is the device id with every ':' replaced by '-' ("00-50-C2-5C-30-00.UPL"). The language
// file, "NutApp.Bin" and "MmcLoad.Bin" are copies of the update folder's files
// ("Allgemein\UpdateVerzeichnis"), found whatever the case of their letters.
//
// What reaches the medium is on it before anything is reported: the files written here are
// flushed and the medium's folder synced (an error fails the preparation) before an order flag
// is cleared and before the success box. The order flag is cleared by reload and merge
// (TTabellen::ReloadMergeAndSave), so what the service wrote into the row meanwhile stays.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "platform/Text.h"

class QWidget;
class TTabellen;

// Prepares the medium for the current record of tables.TaldoTerminals (open, in browse state);
// owner is the window the dialog and the boxes belong to (may be null). Returns true when the
// medium was written, false when the operator cancelled the folder dialog (nothing changed).
// Steps and failures, each an exception with the system's text:
// 1. the record is filled (FillTerminalConfig: 50036, 50032; 50032 also for an id that holds
//    "/" or "\");
// 2. every mode but 3 and 5 needs the update folder: 50089 when it is not set, 50090 when it
//    does not exist; modes 1 and 2 need its "NutApp.Bin", mode 2 its "MmcLoad.Bin" too: 74500
//    names the missing file and the folder (before the dialog, so the medium stays as it was);
// 3. the folder dialog ("Datenträger auswählen - USB-Stick oder MMC-Karte"), starting in
//    HKEY_CURRENT_USER "Configuration\USBStickFilePath";
// 4. a folder that is not the root of a mounted file system, or is "/": 60956;
// 5. "Nut.CFG", the language file, "NutApp.Bin", "MmcLoad.Bin", "NutInit.CFG" and <id>.ARC are
//    deleted where present;
// 6. the files of the mode; mode 3 asks (60996) whether a permanent stick becomes a one-time
//    one, mode 5 raises 60955 when the row is not set for the archive activation, 60954 for a
//    date it cannot send, and asks (60952) for an upload identifier when there is none; a
//    missing file of the update folder (the terminal's language file) raises 74500; mode 4 raises
//    the error of the system attribute (50 on a file system without FAT attributes), mode 3 finds
//    the attribute absent there. A failure of this step deletes the files of step 5 again
//    (<id>.UPL and <id>.PRO stay) and leaves the order flag set;
// 7. HKEY_CURRENT_USER "Configuration\USBStickFilePath" := the folder.
bool PrepareDataMedium(int mode, TTabellen& tables, QWidget* owner);

// A menu item of the data medium as the main window's handlers run it: PrepareDataMedium, then
// the information box (application title " - " the mode's caption; the mode's success text),
// or for an exception the error box with that caption and the exception's message. Returns what
// PrepareDataMedium returned (false also after an error).
bool DataMediumMenuItemClick(int mode, TTabellen& tables, QWidget* owner);

// The caption of a mode's boxes (50025, 50091, 50027, 5061, 5061, 5061, "Protokoll auf
// Datenträger speichern") and its success text.
AnsiString DataMediumCaption(int mode);
AnsiString DataMediumSuccessText(int mode);

// Writes the upload identifier file: the first 10 characters of IniFileEx's
// "Allgemein\USBStickUploadIdent" (default "++PRESET++") in Windows-1252 as the
// configuration record holds them, zero-padded to 10 bytes, scrambled (key 2817, multiplier 3,
// increment 99). The file is opened (created when missing), written whole from its start (an
// older, longer file keeps no tail) and flushed; its attributes stay. Raises 22000 without
// IniFileEx and the file's errors.
void WriteUploadIdent(const AnsiString& path);

// out[i] := in[i] XOR (key >> 8), then key := (key + out[i]) * multiplier + increment, in 16
// bits; in and out may be the same buffer. Unscrambling runs the same key sequence over the
// scrambled bytes: in[i] := out[i] XOR (key >> 8) with the same key update from out[i].
void ScrambleBytes(const unsigned char* in, unsigned char* out, unsigned long length, uint16_t key,
                   uint16_t multiplier, uint16_t increment);
