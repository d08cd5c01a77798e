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
#include "platform/MessageBox.h"
#include "platform/ProgramKind.h"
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
        std::fprintf(stderr, "%s - Protokoll schreiben: %s\n", title.c_str(), e.what());
    }
}

void ReportRunning(const AnsiString& exeName, unsigned long pid, const AnsiString& failure) {
    ReportRemains(Format("Das Programm '%s' läuft weiterhin (Prozess %u)", exeName, pid), failure);
}

// Ends every process of the program; what still runs afterwards is reported, and a failure to
// end one also raised.
void EndProgram(const AnsiString& exeName) {
    unsigned long pid = 0;
    try {
        pid = TerminateProcessesAndWait(exeName, kWaitSeconds, kExitCode);
    } catch (const Exception& e) {
        if (ProcessExists(exeName, &pid)) ReportRunning(exeName, pid, e.Message);
        throw;
    }
    if (pid) ReportRunning(exeName, pid, "");
}

}  // namespace

void DeinstallVersion(const AnsiString& version) {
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
    if (endPrograms && ProcessExists(ServiceExeName(version), nullptr)) {
        try {
            EndProgram(ServiceExeName(version));
        } catch (const Exception&) {
            // Reported; the service's removal is tried again all the same.
        }
        stopAndRemove();
    }
    bool installed = true;
    try {
        installed = IsServiceInstalled(kServiceName, nullptr, nullptr, nullptr, nullptr) != 0;
    } catch (const Exception& e) {
        serviceFailure = e.Message;
    }
    if (installed)
        ReportRemains(Format("Der Dienst '%s' ist weiterhin installiert", kServiceName),
                      serviceFailure);
    if (endPrograms) EndProgram(ProgramExeName(version));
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
    if (!version.empty()) DeinstallVersion(version);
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
