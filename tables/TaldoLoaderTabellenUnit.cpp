#include "tables/TaldoLoaderTabellenUnit.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/TIniFileEx.h"
#include "foundation/TVerbindungsArt.h"
#include "foundation/Tools.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/LanguagePack.h"
#include "platform/Locations.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"
#include "platform/TimeZone.h"
#include "tables/internal/ProgramFile.h"

using platform::Field;
using platform::FieldType;
using platform::MemTable;

TMutexSem TablesMutex;

namespace {

constexpr int kFileAttempts = 26;
constexpr int64_t kFilePauseMs = 100;
constexpr unsigned long kLockTimeoutMs = 2000;

std::mutex gProgramPathMutex;
AnsiString gProgramPath;  // the override of the tests

}  // namespace

AnsiString TablesProgramFile() {
    std::lock_guard lock(gProgramPathMutex);
    return gProgramPath.empty() ? platform::ProgramPath() : gProgramPath;
}

namespace {

AnsiString ProgramFile() {
    return TablesProgramFile();
}

// The text after the last "V" of the program's file name without folder and extension.
AnsiString VersionDigits() {
    AnsiString name = platform::NameOfPath(ProgramFile());
    size_t dot = name.rfind('.');
    if (dot != AnsiString::npos) name.erase(dot);
    name = UpperCase(name);
    size_t v = name.rfind('V');
    return v == AnsiString::npos ? AnsiString() : name.substr(v + 1);
}

// One field of the terminal record.
struct FieldDefinition {
    const char* name;
    FieldType type;
    int size;
    bool required;
    bool cfg;  // a change sets TransmitConfig
    const char* label;
    const char* displayFormat;
    const char* editFormat;
    const char* editMask;
    const char* displayValues;
};

constexpr FieldType S = FieldType::String, I = FieldType::Integer, SI = FieldType::Smallint,
                    B = FieldType::Boolean, DT = FieldType::DateTime;
const char* const JN = "Ja;Nein";
const char* const kTime = "hh:nn:ss";
const char* const kTimeMask = "00:00:00;1; ";

// The stored fields of the terminal record, in their order.
const FieldDefinition kTerminalFields[] = {
    {"MACAddress", S, 17, true, true, "Geräte-ID", "", "", "", ""},
    {"TimeZone", I, 0, true, true, "Timezone [sek.]", "#,0", "0", "", ""},
    {"DayLightSaving", B, 0, true, true, "Mit Sommerzeit", "", "", "", JN},
    {"DayLightSavingsBias", I, 0, true, true, "Sommerzeit [sek.]", "#,0", "0", "", ""},
    {"IPAddress", S, 16, true, true, "IP-Adresse", "", "", "", ""},
    {"SubnetMask", S, 16, true, true, "Subnet-Maske", "", "", "", ""},
    {"DefaultGateway", S, 16, true, true, "Default-Gateway", "", "", "", ""},
    {"TCPDatenPort", I, 0, true, true, "TCP-Datenport", "", "", "", ""},
    {"MaxFileAgeSec", I, 0, true, true, "Archivdauer [sek.]", "#,0", "0", "", ""},
    {"DiskFreeBytesMin", I, 0, true, true, "min. freier Speicherplatz [Bytes]", "#,0", "0", "", ""},
    {"GlobalTransferPath", B, 0, true, false, "Globaler Transferpfad", "", "", "", JN},
    {"TransferPath", S, 256, false, false, "Transferpath", "", "", "", ""},
    {"DownLoadBegin", DT, 0, false, false, "Start des letzten Datenabrufs", "", "", "", ""},
    {"LastCompleteDownLoad", DT, 0, false, false, "Letzter kompletter Datenabruf", "", "", "", ""},
    {"VerbindungsArt", SI, 0, true, false, "", "", "", "", ""},
    {"TransmitConfig", B, 0, true, false, "Konfiguration übertragen", "", "", "", JN},
    {"TransmitUpdate", B, 0, true, false, "Software Update übertragen", "", "", "", JN},
    {"Language", S, 3, true, true, "Sprache", "", "", "", ""},
    {"Bezeichnung", S, 30, false, false, "", "", "", "", ""},
    {"ErstInbetriebnahme", B, 0, true, false, "Inbetriebnahme (Gerät hat Defaultwerte)", "", "", "",
     JN},
    {"NeuInitialisierung", B, 0, true, false, "Neu-Initialisierung (mit Geräte-ID)", "", "", "",
     JN},
    {"Comport", I, 0, true, false, "COM-Port", "", "", "", ""},
    {"GprsAccessPointName", S, 30, false, true, "Access Point Name (APN)", "", "", "", ""},
    {"GprsUserName", S, 30, false, true, "Username", "", "", "", ""},
    {"GprsPassword", S, 30, false, true, "Password", "", "", "", ""},
    {"GprsHostAddress", S, 30, false, true, "Server - IP-Adresse / Name", "", "", "", ""},
    {"GprsHostPort", I, 0, true, true, "Server - Portnummer", "", "", "", ""},
    {"GprsDnsServer", S, 30, false, true, "DNS-Server", "", "", "", ""},
    {"AccessTimeFrom", DT, 0, true, true, "Datenabruf 'von'", kTime, "", kTimeMask, ""},
    {"AccessTimeTo", DT, 0, true, true, "Datenabruf 'bis'", kTime, "", kTimeMask, ""},
    {"ArchivAktivieren", B, 0, true, false, "Archiv aktivieren", "", "", "", JN},
    {"ArchivAktivierenDateFrom", DT, 0, false, false, "Archiv aktivieren vom", "", "", "", ""},
    {"ArchivAktivierenDateTo", DT, 0, false, false, "Archiv aktivieren bis", "", "", "", ""},
    {"TransmitAutoUpdate", B, 0, true, false, "", "", "", "", "Wahr;Falsch"},
    {"FirmwareVersion", SI, 0, false, false, "", "", "", "", ""},
    {"CleanUpDownLoadKey", B, 0, false, true, "Daten von 'Downloadkey' löschen", "", "", "", JN},
    {"CompanyCardEnabled", B, 0, false, true, "Download von Unternehmenskarten", "", "", "", JN},
    {"DhcpActive", B, 0, false, true, "Dhcp (automatisch beziehen)", "", "", "", JN},
    {"DisplayAmountDay", B, 0, false, true, "Summe des aktuellen Tages", "", "", "", JN},
    {"DisplayAmountWeek", B, 0, false, true, "Summe der aktuellen Woche", "", "", "", JN},
    {"DisplayAmountMonth", B, 0, false, true, "Summe des aktuellen Monats", "", "", "", JN},
    {"DisplayLastActivity", B, 0, false, true, "Letzte Aktivität", "", "", "", JN},
    {"DisplayNextDownload", B, 0, false, true, "Nächster Download", "", "", "", JN},
    {"DisplayNextDownloadIntervall", SI, 0, false, true, "Intervall f. N. Download [Tage]", "", "",
     "", ""},
    {"DisplayDuration", SI, 0, false, true, "Anzeigedauer [s]", "", "", "", ""},
    {"DisplayRestSteering", B, 0, false, true, "restliche Lenkzeit", "", "", "", JN},
    {"GprsRoamingAllowed", B, 0, false, true, "'Roaming' erlaubt", "", "", "", JN},
    {"DownloadProtocol", B, 0, false, false, "Protokoll herunterladen", "", "", "", JN},
};
constexpr int kTerminalFieldCount = static_cast<int>(std::size(kTerminalFields));

// Numbered texts: the labels of the fields above (kLabelTexts + their position), the other
// fields' labels, the booleans' texts, the connection kinds of the defaults table
// (kKindTexts + VerbindungsArt) and a duplicate device id.
constexpr int kLabelTexts = 74000;
constexpr int kDeleteArchiveLabel = 74050;
constexpr int kKindLabel = 74051;
constexpr int kNoDownloadLabel = 74052;
constexpr int kYesNoTexts = 74053;
constexpr int kTrueFalseTexts = 74054;
constexpr int kKindTexts = 74060;
constexpr int kKindTextCount = 10;
constexpr int kDuplicateDeviceId = 74100;  // "Ein Terminal mit der Geräte-ID %s ..."

int BoolTextsId(const char* displayValues) {
    if (AnsiString(displayValues) == JN) return kYesNoTexts;
    return AnsiString(displayValues) == "Wahr;Falsch" ? kTrueFalseTexts : 0;
}

// A connection kind's text of the defaults table as shown: the current language's text when the
// table holds the built-in text of a kind, else the stored text.
void ShowConnectionKind(Field& f, AnsiString& text, bool) {
    text = f.AsString();
    const platform::StringMap& native = platform::NativeStrings();
    for (int id = kKindTexts; id < kKindTexts + kKindTextCount; ++id)
        if (auto it = native.find(id); it != native.end() && it->second == text) {
            text = LoadStr(id);
            return;
        }
}

int FieldNumber(const char* name) {
    for (int i = 0; i < kTerminalFieldCount; ++i)
        if (AnsiString(kTerminalFields[i].name) == name) return i;
    return -1;
}

// Defines the stored fields [0, last] of the terminal record (all: -1) and the lookup and, when
// wanted, the calculated field.
void DefineTerminalLayout(MemTable& t, MemTable& vorgaben, int last, bool noDownloadTimeout,
                          bool required = true, int insertV000 = -1) {
    if (last < 0) last = kTerminalFieldCount - 1;
    for (int i = 0; i <= last; ++i) {
        if (i == insertV000) {
            Field& old = t.AddField("DeleteArchiveUntilFree", FieldType::Boolean);
            old.DisplayLabel = "Arichvedateien löschen bis min. freier Speicher";
            old.DisplayLabelId = kDeleteArchiveLabel;
            old.DisplayValues = JN;
            old.DisplayValuesId = kYesNoTexts;
        }
        const FieldDefinition& s = kTerminalFields[i];
        Field& f = t.AddField(s.name, s.type, s.size, required && s.required);
        f.DisplayLabel = s.label;
        f.DisplayLabelId = kLabelTexts + i;
        f.DisplayFormat = s.displayFormat;
        f.EditFormat = s.editFormat;
        f.EditMask = s.editMask;
        f.DisplayValues = s.displayValues;
        f.DisplayValuesId = BoolTextsId(s.displayValues);
    }
    for (const char* port : {"TCPDatenPort", "GprsHostPort"})
        if (Field* f = t.FindField(port)) {
            f->MinValue = 1;
            f->MaxValue = 65535;
        }
    Field& kind = t.AddLookupField("VerbindungsArtAnzeige", FieldType::String, 20, &vorgaben,
                                   "VerbindungsArt", "VerbindungsArt", "VerbindungsArtAnzeige");
    kind.DisplayLabel = "Verbindungsart";
    kind.DisplayLabelId = kKindLabel;
    kind.OnGetText = ShowConnectionKind;
    if (noDownloadTimeout) {
        Field& none = t.AddCalculatedField("NoDownloadTimeout", FieldType::Boolean);
        none.DisplayLabel = "Kein Download";
        none.DisplayLabelId = kNoDownloadLabel;
    }
    t.AddIndex("MACAddressIdx", "MACAddress", true);
    t.SetKeyViolationText("MACAddressIdx", kDuplicateDeviceId);
}

// TZ of the form three letters, a signed hour offset and optionally three letters of a daylight
// zone ("CET-1", "EST5EDT"): the offset in seconds and whether a daylight zone is named.
bool ParseShortTz(const char* tz, int& offset, bool& daylight) {
    auto letters = [](const char* p) {
        return std::isalpha(static_cast<unsigned char>(p[0])) &&
               std::isalpha(static_cast<unsigned char>(p[1])) &&
               std::isalpha(static_cast<unsigned char>(p[2]));
    };
    if (std::strlen(tz) < 4 || !letters(tz)) return false;
    const char* p = tz + 3;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    long hours = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)) && hours < 1000)
        hours = hours * 10 + (*p++ - '0');
    if (*p != '\0' && !(std::strlen(p) == 3 && letters(p))) return false;
    offset = static_cast<int>((negative ? -hours : hours) * 3600);
    daylight = *p != '\0';
    return true;
}

// The machine's standard-time offset in seconds (positive west of UTC) and whether its zone has
// daylight saving. TZ of the form "CET-1" or "EST5EDT" decides when it is set.
void MachineTimeZone(int& offset, bool& daylight) {
    if (const char* tz = std::getenv("TZ"))
        if (ParseShortTz(tz, offset, daylight)) return;
    platform::TimeZoneInformation tzi;
    platform::GetTimeZoneInformation(tzi);
    offset = static_cast<int>((tzi.Bias + tzi.StandardBias) * 60);
    daylight = tzi.DaylightDate.wMonth != 0 && tzi.DaylightBias != 0;
}

// The first two letters of the user's language ("de_DE.UTF-8" -> "DE"); empty for "C".
AnsiString UserLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        AnsiString lang(v);
        if (lang == "C" || lang == "POSIX" || lang.rfind("C.", 0) == 0) return "";
        return UpperCase(lang.substr(0, 2));
    }
    return "";
}

// "EN", or the user's language when the language pack has a module named "...XX.lng".
AnsiString DefaultLanguage() {
    AnsiString xx = UserLanguage();
    if (xx.size() == 2) {
        AnsiString wanted = xx + ".LNG";
        for (const platform::TLanguage& l : platform::LanguagePack().Languages()) {
            if (l.FileName.empty()) continue;
            AnsiString name = UpperCase(platform::NameOfPath(l.FileName));
            if (name.find(wanted) != AnsiString::npos) return xx;
        }
    }
    return "EN";
}

}  // namespace

AnsiString ProgramVersionText() {
    return "V" + VersionDigits();
}

int ProgramVersionNumber() {
    return StrToInt(VersionDigits());
}

void SetProgramPathForTesting(const AnsiString& path) {
    std::lock_guard lock(gProgramPathMutex);
    gProgramPath = path;
}

AnsiString ProgramFileFolder() {
    const AnsiString folder = platform::FolderOfPath(ProgramFile());
    return folder.empty() ? AnsiString(".") : folder;
}

// ---------------------------------------------------------------------------------------------

TTabellen::TTabellen(TMutexSem* lock) : lock_(lock) {
    DefineTerminalTable(TaldoTerminals);

    Vorgaben.AddField("Index", FieldType::Integer, 0, true);
    Vorgaben.AddField("VerbindungsArt", FieldType::Integer);
    Field& kindText = Vorgaben.AddField("VerbindungsArtAnzeige", FieldType::String, 20);
    kindText.DisplayLabelId = kKindLabel;
    kindText.OnGetText = ShowConnectionKind;
    Vorgaben.AddIndex("IndexIDX", "Index", true);

    DefineTerminalLayout(TaldoTerminalsV000, Vorgaben, FieldNumber("AccessTimeTo"), false, false,
                         FieldNumber("Comport"));
    DefineTerminalLayout(TaldoTerminalsV200, Vorgaben, FieldNumber("CleanUpDownLoadKey"), true);
    DefineTerminalLayout(TaldoTerminalsV207, Vorgaben, FieldNumber("CompanyCardEnabled"), true);
    DefineTerminalLayout(TaldoTerminalsV332, Vorgaben, FieldNumber("DisplayDuration"), true);
    DefineTerminalLayout(TaldoTerminalsV335, Vorgaben, FieldNumber("DisplayRestSteering"), true);
    DefineTerminalLayout(TaldoTerminalsV340, Vorgaben, -1, true);
}

void TTabellen::DefineTerminalTable(MemTable& t) {
    DefineTerminalLayout(t, Vorgaben, -1, true);
    for (int i = 0; i < kTerminalFieldCount; ++i)
        if (kTerminalFields[i].cfg)
            t.Fields(i).OnChange = [this](Field& f) { TaldoTerminalsMACAddessChange(&f); };
    t.FieldByName("MaxFileAgeSec").DefaultExpression = "66";
    t.FieldByName("FirmwareVersion").OnGetText = [this](Field& f, AnsiString& text, bool display) {
        TaldoTerminalsFirmwareVersionGetText(&f, text, display);
    };
    t.FieldByName("NoDownloadTimeout").OnGetText = [this](Field& f, AnsiString& text,
                                                          bool display) {
        TaldoTerminalsNoDownloadTimeoutGetText(&f, text, display);
    };
    t.AfterInsert = [this](MemTable& table) { TaldoTerminalsAfterInsert(&table); };
    t.OnCalcFields = [this](MemTable& table) { TaldoTerminalsCalcFields(&table); };
}

TTabellen::~TTabellen() {
    try {
        OpenTables(false);
    } catch (...) {
        // Closing a table does not fail; a destructor never throws.
    }
}

void TTabellen::OpenTables(bool open) {
    if (!open) {
        Vorgaben.Close();
        TaldoTerminals.Close();
        return;
    }
    try {
        TaldoTerminals.Open();
        {
            // Decided under the lock: two programs starting at once write the empty file only
            // once, and never over the first one's records.
            FileLockHold hold(*this, &TaldoTerminals);
            if (platform::RegularFileExists(DataFileName(&TaldoTerminals)))
                LoadTable(&TaldoTerminals);
            else
                SaveTable(&TaldoTerminals);
        }
        Vorgaben.Open();
        AnsiString data = DataFileName(&Vorgaben);
        if (!platform::RegularFileExists(data)) {
            // Copied whole or not at all: a torn copy would be loaded at every later start.
            std::string bytes;
            if (!platform::ReadWholeFile(ProgramFileName(&Vorgaben), bytes)) RaiseLastWin32Error();
            platform::WriteFileAtomically(data, bytes);
        }
        LoadTable(&Vorgaben);
    } catch (...) {
        Vorgaben.Close();
        TaldoTerminals.Close();
        throw;
    }
}

bool TTabellen::TablesOpen() const {
    return TaldoTerminals.Active() && Vorgaben.Active();
}

// Runs fn up to 26 times, 100 ms apart; the last failure runs lastFailure and is raised.
template <class Fn, class Last>
static void WithAttempts(Fn fn, Last lastFailure) {
    for (int attempt = 1;; ++attempt) {
        try {
            fn();
            return;
        } catch (...) {
            if (attempt >= kFileAttempts) {
                lastFailure();
                throw;
            }
        }
        platform::SleepMs(kFilePauseMs);
    }
}

void TTabellen::LoadTable(MemTable* table) {
    LoadDataFile(table, false);
}

void TTabellen::LoadTableKeepingRecords(MemTable* table) {
    LoadDataFile(table, true);
}

// The table's own load keeps its records until a file has been read and parsed whole.
void TTabellen::LoadDataFile(MemTable* table, bool keep) {
    if (!table->Active()) throw Exception(LoadStr(50083));
    FileLockHold hold(*this, table);
    AnsiString file = DataFileName(table);
    // The load replaces the records as a whole and keeps those whose lines come again unchanged.
    table->Cancel();
    WithAttempts([&] { table->LoadFromFile(file); },
                 [&] {
                     if (!keep) table->Close();
                 });
    if (table == &TaldoTerminals) partial_ = false;
    // Inside a lock span the whole table is kept until the span's last lock ends.
    if (table == &TaldoTerminals && held_.empty()) DropOtherRecords();
}

void TTabellen::SaveTable(MemTable* table) {
    if (!table->Active()) throw Exception(LoadStr(50083));
    // A table that holds one record alone would overwrite the others in the file: "Terminaltabelle
    // nur teilweise geladen: nicht gespeichert".
    if (table == &TaldoTerminals && partial_) throw Exception(LoadStr(61002));
    FileLockHold hold(*this, table);
    AnsiString file = DataFileName(table);
    WithAttempts([&] { table->SaveToFile(file); }, [] {});
}

AnsiString TTabellen::LockFileName(MemTable* table) {
    return platform::LockFileOf(DataFileName(table));
}

void TTabellen::TakeFileLock(const AnsiString& lockFile, long waitMs) {
    bool had = false;
    try {
        had = platform::TakeThreadLock(lockFile, waitMs);
    } catch (...) {
    }
    if (!had) throw ETableAccess(LoadStr(50084));
}

TTabellen::FileLockHold::FileLockHold(TTabellen& tables, MemTable* table)
    : lockFile_(tables.LockFileName(table)) {
    TakeFileLock(lockFile_, kLockTimeoutMs);
}

TTabellen::FileLockHold::~FileLockHold() {
    platform::ReleaseThreadLock(lockFile_);
}

void TTabellen::Lock(bool betweenProcesses) {
    const int64_t start = platform::MonotonicMs();
    try {
        lock_->Access(kLockTimeoutMs);
    } catch (...) {
        throw ETableAccess(LoadStr(50084));
    }
    AnsiString lockFile;
    if (betweenProcesses) {
        try {
            lockFile = LockFileName(&TaldoTerminals);
            // What is left of the same 2000 ms.
            long left = static_cast<long>(kLockTimeoutMs) -
                        static_cast<long>(platform::MonotonicMs() - start);
            TakeFileLock(lockFile, std::max(left, 0L));
        } catch (...) {
            ReleaseMutex();
            throw;
        }
    }
    held_.push_back(lockFile);
}

void TTabellen::Unlock() {
    // The last lock: back to the kept record before the lock file goes (a failure there only
    // keeps more records).
    if (held_.size() == 1) {
        try {
            DropOtherRecords();
        } catch (...) {
        }
    }
    if (!held_.empty()) {
        if (!held_.back().empty()) platform::ReleaseThreadLock(held_.back());
        held_.pop_back();
    }
    lock_->Release();
}

void TTabellen::ReleaseMutex() {
    try {
        lock_->Release();
    } catch (...) {
    }
}

// Runs a change under the lock; when the change fails the lock is released again.
template <class Fn>
void TTabellen::LockedChange(Fn fn) {
    try {
        fn();
    } catch (...) {
        try {
            Unlock();
        } catch (...) {
        }
        throw;
    }
}

// The operator's edits take the process's lock alone: they may last minutes, and the service
// must go on meanwhile. Their PostAndUnlock holds the lock file for the save.
void TTabellen::LockAndInsert() {
    Lock(false);
    LockedChange([&] { TaldoTerminals.Insert(); });
}

void TTabellen::LockAndEdit() {
    Lock(false);
    LockedChange([&] { TaldoTerminals.Edit(); });
}

void TTabellen::LockAndDelete() {
    Lock(false);
    LockedChange([&] { TaldoTerminals.Delete(); });
}

AnsiString TTabellen::CurrentMacAddress() {
    return TaldoTerminals.FieldByName("MACAddress").AsString();
}

// Reloads the terminal table and stands on the record of the same MACAddress again.
void TTabellen::ReloadAndLocate() {
    AnsiString mac = CurrentMacAddress();
    LoadTable(&TaldoTerminals);
    if (!TaldoTerminals.Locate("MACAddress", mac)) throw Exception(LoadStr(60705));
}

// The loader's reload-to-save span holds the lock file as well, so that no other process
// saves the table in between and no change is lost.
void TTabellen::LockReloadAndEdit() {
    Lock(true);
    LockedChange([&] {
        ReloadAndLocate();
        TaldoTerminals.Edit();
    });
}

void TTabellen::ReloadTables() {
    Lock(true);
    LockedChange([&] { ReloadAndLocate(); });
    Unlock();
}

MemTable& TTabellen::MergeTable() {
    if (!merge_) {
        merge_ = std::make_unique<MemTable>("TaldoTerminals");
        DefineTerminalTable(*merge_);
    }
    return *merge_;
}

bool TTabellen::ApplyChange(MemTable& t, const TRecordChange& change) {
    using Kind = TRecordChange::Kind;
    if (change.kind != Kind::Insert && !t.Locate("MACAddress", change.macAddress))
        throw Exception(LoadStr(60705));
    if (change.kind == Kind::Delete) {
        t.Delete();
        return true;
    }
    if (change.kind == Kind::Edit && change.fields.empty()) return false;
    if (change.kind == Kind::Insert)
        t.Insert();
    else
        t.Edit();
    // Each field as it stood after its own assignment; one that a later assignment's event
    // changed (TransmitConfig by a Cfg field) gets that value again.
    std::vector<platform::Variant> assigned;
    assigned.reserve(change.fields.size());
    for (const TFieldChange& c : change.fields) {
        Field& f = t.FieldByName(c.field);
        f.SetValue(c.value);
        assigned.push_back(f.Value());
    }
    for (size_t i = 0; i < change.fields.size(); ++i) {
        Field& f = t.FieldByName(change.fields[i].field);
        if (f.Value() != assigned[i]) f.SetValue(assigned[i]);
    }
    t.Post();
    return true;
}

// The fresh load goes into a table of its own: until the save has succeeded the terminal table
// is not touched, so a failure leaves the operator's edit and the rows on screen as they were.
void TTabellen::ReloadMergeAndSave(const std::vector<TRecordChange>& changes) {
    if (!TaldoTerminals.Active()) throw Exception(LoadStr(50083));
    MemTable& fresh = MergeTable();
    Lock(true);
    struct Drop {  // the fresh records are not kept beyond the cycle
        MemTable& table;
        ~Drop() { table.Close(); }
    } drop{fresh};
    LockedChange([&] {
        fresh.Open();
        // The records on screen as posted are the file's when nothing changed since.
        if (TaldoTerminals.HoldsFile(DataFileName(&TaldoTerminals)))
            fresh.CopyRecordsFrom(TaldoTerminals);
        else
            LoadTable(&fresh);
        bool changed = false;
        for (const TRecordChange& change : changes)
            if (ApplyChange(fresh, change)) changed = true;
        if (changed) SaveTable(&fresh);
        TaldoTerminals.Cancel();
        TaldoTerminals.MoveRecordsFrom(fresh);
        partial_ = false;
    });
    Unlock();
}

TRecordChange TTabellen::PendingChange() {
    MemTable& t = TaldoTerminals;
    TRecordChange change;
    const platform::DataSetState state = t.State();
    if (state == platform::DataSetState::Insert)
        change.kind = TRecordChange::Kind::Insert;
    else if (state != platform::DataSetState::Edit)
        throw Exception("Terminaltabelle nicht im Editier- oder Einfügemodus");
    // In edit state the record as posted is the record as it was when the edit began.
    const int row = t.RecNo() - 1;
    if (change.kind == TRecordChange::Kind::Edit) {
        const platform::Variant mac = t.RowValue(row, t.FieldByName("MACAddress").Index());
        if (const auto* text = std::get_if<AnsiString>(&mac.Get())) change.macAddress = *text;
    }
    for (int i = 0; i < t.FieldCount(); ++i) {
        Field& f = t.Fields(i);
        if (f.Kind() != platform::FieldKind::Data) continue;
        platform::Variant now = f.Value();
        if (change.kind == TRecordChange::Kind::Edit && now == t.RowValue(row, i)) continue;
        change.fields.push_back({f.FieldName(), std::move(now)});
    }
    return change;
}

void TTabellen::MergeAndUnlock(const TRecordChange& change) {
    ReloadMergeAndSave({change});
    Unlock();
}

void TTabellen::KeepOnlyRecord(const AnsiString& macAddress) {
    keepOnly_ = macAddress;
    DropOtherRecords();
}

void TTabellen::DropOtherRecords() {
    MemTable& t = TaldoTerminals;
    if (!keepOnly_ || !t.Active() || t.State() != platform::DataSetState::Browse) return;
    partial_ = true;
    if (keepOnly_->empty() || !t.Locate("MACAddress", *keepOnly_)) {
        if (!t.IsEmpty()) t.EmptyTable();
        return;
    }
    if (t.RecordCount() > 1) t.CopyRecordsFrom(t, t.RecNo() - 1, 1);
}

void TTabellen::ChangeTogether(std::vector<TGroupChange>& changes) {
    Lock(true);
    LockedChange([&] {
        LoadTable(&TaldoTerminals);
        MemTable& t = TaldoTerminals;
        bool posted = false;
        for (TGroupChange& c : changes) {
            try {
                if (!t.Locate("MACAddress", c.macAddress)) throw Exception(LoadStr(60705));
                t.Edit();
                (*c.change)(t);
                t.Post();
                posted = true;
            } catch (...) {
                t.Cancel();
                c.failure = std::current_exception();
            }
        }
        if (posted) SaveTable(&t);
    });
    Unlock();
}

bool TTabellen::TakeRecordsFrom(TTabellen& whole) {
    if (!Vorgaben.Active()) {
        Vorgaben.Open();
        Vorgaben.CopyRecordsFrom(whole.Vorgaben);
    }
    MemTable& t = TaldoTerminals;
    if (!t.Active()) t.Open();
    t.Cancel();
    const AnsiString mac = t.IsEmpty() ? AnsiString() : CurrentMacAddress();
    MemTable& source = whole.TaldoTerminals;
    if (!keepOnly_) {
        t.CopyRecordsFrom(source);
        partial_ = false;
    } else {
        partial_ = true;
        if (!keepOnly_->empty() && source.Locate("MACAddress", *keepOnly_))
            t.CopyRecordsFrom(source, source.RecNo() - 1, 1);
        else if (!t.IsEmpty())
            t.EmptyTable();
    }
    return !mac.empty() && t.Locate("MACAddress", mac);
}

void TTabellen::PostAndUnlock() {
    platform::DataSetState s = TaldoTerminals.State();
    if (s == platform::DataSetState::Edit || s == platform::DataSetState::Insert)
        TaldoTerminals.Post();
    SaveTable(&TaldoTerminals);
    Unlock();
}

void TTabellen::CancelAndUnlock() {
    TaldoTerminals.Cancel();
    try {
        Unlock();
    } catch (...) {
    }
}

AnsiString TTabellen::FileStem(MemTable* table) const {
    return table == &Vorgaben ? AnsiString("Vorgaben") : AnsiString("TaldoTerminals");
}

static AnsiString VersionedName(const AnsiString& stem, const AnsiString& version) {
    return version.empty() ? stem : stem + version + ".TAB";
}

AnsiString TTabellen::DataFileName(MemTable* table, const AnsiString& version) {
    return platform::JoinPath(AllUserDataFolder("Norvale"),
                              VersionedName(FileStem(table), version));
}

AnsiString TTabellen::DataFileName(MemTable* table) {
    return DataFileName(table, ProgramVersionText());
}

AnsiString TTabellen::ProgramFileName(MemTable* table, const AnsiString& version) {
    const AnsiString folder = ProgramFileFolder();
    return platform::JoinPath(folder, VersionedName(FileStem(table), version));
}

AnsiString TTabellen::ProgramFileName(MemTable* table) {
    return ProgramFileName(table, ProgramVersionText());
}

// ---------------------------------------------------------------------------------------------
// Field events

void TTabellen::TaldoTerminalsAfterInsert(MemTable* t) {
    auto set = [t](const char* name, const platform::Variant& v) {
        t->FieldByName(name).SetValue(v);
    };
    int offset = 0;
    bool daylight = false;
    MachineTimeZone(offset, daylight);
    set("MACAddress", "00:1B:99:XX:XX:XX");
    set("TimeZone", offset);
    set("DayLightSaving", daylight);
    set("DayLightSavingsBias", -3600);
    set("IPAddress", "192.168.99.1");
    set("SubnetMask", "255.255.255.0");
    set("DefaultGateway", "0.0.0.0");
    set("TCPDatenPort", 8000);
    set("MaxFileAgeSec", 30);
    set("DiskFreeBytesMin", 32);
    set("GlobalTransferPath", true);
    set("TransferPath", "");
    set("DownLoadBegin", 0.0);
    set("LastCompleteDownLoad", 0.0);
    set("VerbindungsArt", static_cast<int>(vaTcpIp));
    set("TransmitConfig", true);
    set("TransmitUpdate", false);
    set("Language", DefaultLanguage());
    set("Bezeichnung", "???");
    set("ErstInbetriebnahme", false);
    set("NeuInitialisierung", false);
    set("Comport", 1);
    set("GprsAccessPointName", "");
    set("GprsUserName", "");
    set("GprsPassword", "");
    set("GprsHostAddress", "");
    set("GprsHostPort", 8001);
    set("GprsDnsServer", "");
    set("AccessTimeFrom", 0.0);
    set("AccessTimeTo", 0.0);
    set("ArchivAktivieren", false);
    set("ArchivAktivierenDateFrom", 0.0);
    set("ArchivAktivierenDateTo", 0.0);
    set("TransmitAutoUpdate", false);
    set("FirmwareVersion", 0);
    set("CleanUpDownLoadKey", false);
    set("CompanyCardEnabled", false);
    set("DhcpActive", false);
    set("DisplayAmountDay", false);
    set("DisplayAmountWeek", false);
    set("DisplayAmountMonth", false);
    set("DisplayLastActivity", false);
    set("DisplayNextDownload", true);
    set("DisplayNextDownloadIntervall", 28);
    set("DisplayDuration", 5);
    set("DisplayRestSteering", false);
    set("GprsRoamingAllowed", false);
    set("DownloadProtocol", false);
}

void TTabellen::TaldoTerminalsMACAddessChange(Field* sender) {
    MemTable& t = sender->DataSet();
    if (t.Loading()) return;
    t.FieldByName("TransmitConfig").SetAsBoolean(true);
}

void TTabellen::TaldoTerminalsCalcFields(MemTable* t) {
    Field& last = t->FieldByName("LastCompleteDownLoad");
    bool timeout = last.IsNull();
    if (!timeout) {
        if (!IniFileEx) throw Exception(LoadStr(22000));  // "IniFile-Objekt nicht initialisiert"
        int days = IniFileEx->Read("Allgemein\\WarngrenzeFuerDownloadTage", 3);
        timeout = last.AsDateTime() + days < Now();
    }
    t->FieldByName("NoDownloadTimeout").SetAsBoolean(timeout);
}

void TTabellen::TaldoTerminalsFirmwareVersionGetText(Field* sender, AnsiString& text, bool) {
    // Null, 0 and (never sent by a terminal) negative values are unknown.
    int v = sender->AsInteger();
    if (sender->IsNull() || v <= 0) {
        text = "???";
        return;
    }
    unsigned u = static_cast<unsigned>(v);
    text = Format("V%1.1u.%1.1u.%1.1u", u / 100, (u % 100) / 10, u % 10);
}

void TTabellen::TaldoTerminalsNoDownloadTimeoutGetText(Field* sender, AnsiString& text, bool) {
    text = !sender->IsNull() && sender->AsBoolean() ? "!" : " ";
}
