#include "deinstall/DeinstallUnit.h"

#include <cstdio>

#include "foundation/DataFolders.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Processes.h"
#include "foundation/ProgramNames.h"
#include "foundation/Services.h"
#include "foundation/TIniFileEx.h"
#include "foundation/Tprotocol.h"
#include "platform/Application.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/MessageBox.h"
#include "platform/ProgramKind.h"
#include "platform/ServiceHost.h"
#include "platform/StringTable.h"
#include "platform/WindowsVersion.h"

namespace {

const char* const kServiceName = "TaldoDownloadService";
const char* const kDataFolder = "Norvale";
constexpr unsigned short kWaitSeconds = 3;
constexpr unsigned long kExitCode = 0xFFFFFFFF;

// What the utility leaves behind: a line on stderr and an error row of the service's log.
void ReportRemains(const AnsiString& message, const AnsiString& extended) {
    const AnsiString title = platform::ApplicationTitle();
    AnsiString line = title + ": " + message + (extended.empty() ? "" : ": " + extended);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    struct Settings {
        explicit Settings(const AnsiString& file) : ini(file) { IniFileEx = &ini; }
        ~Settings() { IniFileEx = nullptr; }
        TIniFileEx ini;
    };
    try {
        Settings settings(ServiceIniFileName());
        ProtocolError(nullptr, title, message, extended, kServiceName,
                      AllUserDataFolder(kDataFolder));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s - %s: %s\n", title.c_str(), LoadStr(61009).c_str(), e.what());
    }
}

void ReportRunning(const AnsiString& program, unsigned long pid, const AnsiString& failure) {
    // "Das Programm '%s' läuft weiterhin (Prozess %u)"
    ReportRemains(Format(LoadStr(61003), program, pid), failure);
}

// Ends every process of the program file; what still runs afterwards is reported, and a failure
// to end one also raised.
void EndProgram(const AnsiString& program) {
    unsigned long pid = 0;
    try {
        pid = TerminateProcessesAndWait(program, kWaitSeconds, kExitCode);
    } catch (const Exception& e) {
        if (ProgramFileProcessExists(program, &pid)) ReportRunning(program, pid, e.Message);
        throw;
    }
    if (pid) ReportRunning(program, pid, "");
}

// Reports the service of this root when it is registered (texts[0]) or running (texts[1]).
void ReportService(const int (&texts)[2], AnsiString failure) {
    bool installed = true;
    try {
        installed = IsServiceInstalled(kServiceName, nullptr, nullptr, nullptr, nullptr) != 0;
    } catch (const Exception& e) {
        failure = e.Message;
    }
    if (installed) ReportRemains(Format(LoadStr(texts[0]), kServiceName), failure);
    if (const int pid = platform::QueryServiceStatus(kServiceName).Pid)
        ReportRemains(Format(LoadStr(texts[1]), kServiceName, pid), "");
}

}  // namespace

void DeinstallVersion(const AnsiString& version) {
    // This installation's programs: the registered service's image (read before the service
    // goes) and the management program beside this program.
    const AnsiString folder = platform::ProgramFolder();
    const AnsiString serviceProgram = InstalledServiceProgram(folder, version);
    const AnsiString managementProgram = platform::JoinPath(folder, ProgramExeName(version));
    AnsiString serviceFailure;
    const auto stopAndRemove = [&] {
        try {
            ServiceStopAndUninstall(kServiceName, 0);
            serviceFailure.clear();
        } catch (const Exception& e) {
            serviceFailure = e.Message;
        }
    };
    stopAndRemove();
    const bool endPrograms = IsThisWindowsXPOrHigher() != 0;
    if (endPrograms && ProgramFileProcessExists(serviceProgram, nullptr)) {
        try {
            EndProgram(serviceProgram);
        } catch (const Exception&) {
            // Reported; the service's removal is tried again all the same.
        }
        stopAndRemove();
    }
    // "Der Dienst '%s' ist weiterhin installiert", "Der Dienst '%s' läuft weiterhin (Prozess %d)"
    ReportService({61004, 61005}, serviceFailure);
    if (endPrograms) EndProgram(managementProgram);
}

TForm1::TForm1(const std::vector<AnsiString>& parameters) {
    for (size_t i = 0;; ++i) {
        if (i >= parameters.size()) throw Exception("Only for internal use !");
        ListBox.push_back(UpperCase(parameters[i]));
        if (ListBox.back() == "/DEINSTALL") break;
    }
    TIniFileEx versionFile(nullptr, "CurrentVersion.INI", TIniFileEx::DataFolderLocation,
                           kDataFolder);
    const AnsiString version = versionFile.Read("Version\\Current", "");
    if (!version.empty()) {
        DeinstallVersion(version);
    } else {
        // Nothing is removed; what is left of a service of this root is reported.
        // "Keine installierte Version vermerkt (%s): nichts entfernt"
        ReportRemains(Format(LoadStr(61006), TIniFileEx::GetIniFileName(
                                                 nullptr, "CurrentVersion.INI",
                                                 TIniFileEx::DataFolderLocation, kDataFolder)),
                      "");
        // "Der Dienst '%s' ist installiert", "Der Dienst '%s' läuft (Prozess %d)"
        ReportService({61007, 61008}, "");
    }
    throw EUserAbort();
}

int TaldoDownloadSetupUtilityMain(const std::vector<AnsiString>& arguments) {
    platform::SetProgramWithoutWindow(true);
    try {
        TForm1 form(arguments);
    } catch (const EUserAbort&) {
        // The regular end: nothing to show.
    } catch (const std::exception& e) {
        platform::ShowMessageBox(nullptr, platform::ApplicationTitle(), e.what(),
                                 MB_OK | MB_ICONERROR);
    }
    return 0;
}
