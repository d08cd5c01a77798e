/*
 * Maps service and driver management onto a registry-style record, systemd units or a detached
 * service host, and kernel modules. Each public function checks its texts and names first and
 * requires root before anything is written, so bad input raises 123 even without root. ReadRecord
 * is the shared test of whether a service exists: it falls back to the unit when there is no
 * record. Installing writes the record first and then registers the module or unit and starts it.
 * Removing stops the service, waits, and deletes the unit and the record last, so a stop that
 * times out leaves the record in place.
 */
#include "foundation/Services.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "foundation/Accounts.h"
#include "foundation/ExceptionEx.h"
#include "foundation/TRegistryEx.h"
#include "foundation/WindowsSettings.h"
#include "foundation/internal/CommandLine.h"
#include "foundation/internal/ProcessStart.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/Posix.h"
#include "platform/RegistryStore.h"
#include "platform/ServiceHost.h"
#include "platform/ServiceLaunch.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

namespace {

constexpr const char* kSystemctl = "/usr/bin/systemctl";
constexpr const char* kModprobe = "/usr/sbin/modprobe";
constexpr int kTypeKernelDriver = 1;
constexpr int kTypeOwnProcess = 0x10;
constexpr int kStartAutomatic = 2;
constexpr int kStartDisabled = 4;
// Bound on the stop wait in ServiceStopAndUninstall, measured from before the stop request on the
// platform's monotonic clock.
constexpr int64_t kStopWaitMs = 10000;

[[noreturn]] void Raise(unsigned long code) {
    throw EWin32ErrorEx(code);
}

bool HasControlCharacter(const AnsiString& text) {
    // Bytes are read as unsigned, so only bytes below 0x20 and DEL count; bytes of 0x80 and above,
    // as in UTF-8, pass.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

void CheckText(const AnsiString& text) {
    if (HasControlCharacter(text)) Raise(ERROR_INVALID_NAME);
}

// A service's or driver's name: it names a registry key and a file.
void CheckName(const AnsiString& name) {
    // "." and ".." are rejected along with folder separators because the name becomes a registry
    // key and part of file paths.
    if (name.empty() || name == "." || name == ".." || HasControlCharacter(name) ||
        name.find_first_of("/\\") != AnsiString::npos)
        Raise(ERROR_INVALID_NAME);
}

bool IsDriverFile(const AnsiString& file) {
    // ".KO" matches too, and so does a file named exactly ".ko".
    return file.size() >= 3 && SameText(file.substr(file.size() - 3), ".ko");
}

AnsiString FileNameOf(const AnsiString& path) {
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole text is returned.
    return path.substr(path.rfind('/') + 1);
}

AnsiString WithoutExtension(const AnsiString& file) {
    const size_t dot = file.rfind('.');
    // A leading dot is kept as part of the name: "e1000.ko" gives "e1000", "a.b.ko" gives "a.b",
    // and ".ko" stays ".ko".
    return dot == AnsiString::npos || dot == 0 ? file : file.substr(0, dot);
}

void RequireRoot() {
    if (!RunningAsAdministrator()) Raise(ERROR_ACCESS_DENIED);
}

// ---- the record ----

struct Record {
    AnsiString ImagePath;
    // These defaults stand for any value the record lacks and for a record that is only a unit.
    int Start = kStartAutomatic;
    int Type = kTypeOwnProcess;
};

// False when there is no record of that name. A service that its program's "/INSTALL" registered
// (the install step) has its unit only: the unit stands for its record.
bool ReadRecord(const AnsiString& name, Record& record) {
    platform::ScopedKey key;
    if (long e = RegOpenKeyEx(HKEY_LOCAL_MACHINE, ServiceRegistryKey(name), KEY_READ, key.out())) {
        // Only a missing key falls back to the unit; any other error raises.
        if (e != ERROR_FILE_NOT_FOUND) Raise(static_cast<unsigned long>(e));
        const AnsiString program = platform::ServiceUnitProgram(name);
        if (program.empty()) return false;
        // Quoted like a written record, so ProgramOfImagePath strips the quotes the same way.
        record.ImagePath = "\"" + program + "\"";
        return true;
    }
    TRegistryEx reg;
    if (reg._ValueExists(key.get(), "ImagePath"))
        record.ImagePath = reg.ReadString(key.get(), "ImagePath");
    if (reg._ValueExists(key.get(), "Start")) record.Start = reg.ReadInteger(key.get(), "Start");
    if (reg._ValueExists(key.get(), "Type")) record.Type = reg.ReadInteger(key.get(), "Type");
    return true;
}

void WriteRecord(const AnsiString& name, const AnsiString& imagePath, const AnsiString& display,
                 int type, const AnsiString& objectName, const AnsiString& group) {
    platform::ScopedKey key;
    if (long e =
            RegCreateKeyEx(HKEY_LOCAL_MACHINE, ServiceRegistryKey(name), KEY_ALL_ACCESS, key.out()))
        Raise(static_cast<unsigned long>(e));
    TRegistryEx reg;
    reg.WriteString(key.get(), "ImagePath", imagePath);
    reg.WriteString(key.get(), "DisplayName", display);
    // Start is always written as automatic, whatever the kind of service.
    reg.WriteInteger(key.get(), "Start", kStartAutomatic);
    reg.WriteInteger(key.get(), "Type", type);
    reg.WriteInteger(key.get(), "ErrorControl", 1);
    if (!objectName.empty()) reg.WriteString(key.get(), "ObjectName", objectName);
    if (!group.empty()) reg.WriteString(key.get(), "Group", group);
}

void DeleteRecord(const AnsiString& name) {
    if (long e = RegDeleteKey(HKEY_LOCAL_MACHINE, ServiceRegistryKey(name)))
        if (e != ERROR_FILE_NOT_FOUND) Raise(static_cast<unsigned long>(e));
}

// The program file of an image path: the text inside a leading pair of double quotes, else all.
AnsiString ProgramOfImagePath(const AnsiString& imagePath) {
    // "\"/opt/x/prog\" -a" gives "/opt/x/prog"; without a closing quote everything after the first
    // quote is returned; a text of two characters or fewer is returned as it stands.
    if (imagePath.size() > 2 && imagePath[0] == '"') {
        const size_t close = imagePath.find('"', 1);
        return imagePath.substr(1, close == AnsiString::npos ? AnsiString::npos : close - 1);
    }
    return imagePath;
}

// ---- system tools ----

void RunTool(const AnsiString& title, const std::vector<AnsiString>& argv) {
    if (const int code = ToolRunner().Run(argv, ""); code != 0) {
        AnsiString line = title;
        // The title replaces argv[0]: {"/usr/bin/systemctl","stop","x.service"} with status 5
        // gives "systemctl stop x.service: Status 5".
        for (size_t i = 1; i < argv.size(); ++i) line += " " + argv[i];
        throw Exception(Format("%s: Status %d", line, code));
    }
}

void Systemctl(const AnsiString& command, const AnsiString& unit = "") {
    std::vector<AnsiString> argv{kSystemctl, command};
    if (!unit.empty()) argv.push_back(unit);
    RunTool("systemctl", argv);
}

AnsiString UnitName(const AnsiString& name) {
    return name + ".service";
}

// The start type systemd gives the unit: enabled 2, masked 4 (a link to /dev/null), else 3.
int SystemdStartType(const AnsiString& name) {
    // Exit status 0 from "is-enabled --quiet" means enabled.
    if (ToolRunner().Run({kSystemctl, "is-enabled", "--quiet", UnitName(name)}, "") == 0)
        return kStartAutomatic;
    // readlink does not terminate the text; at most 15 bytes are read, which is enough to
    // recognise "/dev/null", and a longer target cannot equal it.
    char target[16] = {};
    const ssize_t n =
        ::readlink(platform::ServiceUnitPath(name).c_str(), target, sizeof target - 1);
    return n > 0 && AnsiString(target, static_cast<size_t>(n)) == "/dev/null" ? kStartDisabled : 3;
}

// ---- the hosted process ----

double Seconds(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The host reports the service running and its recorded process is still that one: a process
// with that id that started before the state was written (a later one got the id anew). Its id,
// else 0.
int HostedProcess(const AnsiString& name) {
    const platform::ServiceStatus status = platform::QueryServiceStatus(name);
    if (status.State != platform::SERVICE_RUNNING || status.Pid <= 0) return 0;
    unsigned long long ticks = 0;
    struct stat written {};
    if (!ProcessStartTicks(status.Pid, ticks) ||
        ::stat(platform::ServiceStatePath(name).c_str(), &written) != 0)
        return 0;
    timespec boot{}, now{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    ::clock_gettime(CLOCK_REALTIME, &now);
    // age is how long the process has run: seconds since boot minus its start tick divided by the
    // ticks per second. With 1000 s since boot and a start at 90000 ticks at 100 Hz, age is 100 s,
    // so the process started at now - 100 s. A state file written at now - 50 s keeps the id; a
    // process that took the id after that write started later and gives 0.
    const double age = Seconds(boot) - static_cast<double>(ticks) / ::sysconf(_SC_CLK_TCK);
    // The slack covers the coarse file time and the tick of the start time.
    return Seconds(now) - age <= Seconds(written.st_mtim) + 0.05 ? status.Pid : 0;
}

platform::ServiceAccount AccountToRunAs(const AnsiString& account) {
    platform::ServiceAccount runAs;
    if (account.empty()) return runAs;
    // The ".\\" prefix marks a local account and is stripped; any other backslash names a domain
    // and raises.
    const AnsiString user = account.compare(0, 2, ".\\") == 0 ? account.substr(2) : account;
    if (user.find('\\') != AnsiString::npos) Raise(ERROR_INVALID_ACCOUNT_NAME);
    TUserAccount found;
    if (!UserDatabase().FindUser(user, found)) Raise(ERROR_NO_SUCH_USER);
    runAs.Name = user;
    runAs.Uid = found.Uid;
    runAs.Gid = found.Gid;
    return runAs;
}

void StartDetached(const AnsiString& image, const AnsiString& parameters,
                   const platform::ServiceAccount& runAs) {
    std::vector<AnsiString> arguments;
    // Parameters are split by the Windows rules that SplitCommandLine applies.
    for (std::string& a : SplitCommandLine(parameters)) arguments.push_back(std::move(a));
    const int status = platform::StartServiceProgram(image, arguments, runAs);
    if (status == platform::ServiceExitAlreadyRunning) Raise(ERROR_SERVICE_ALREADY_RUNNING);
    if (status != platform::ServiceExitOk) Raise(ERROR_SERVICE_REQUEST_TIMEOUT);
}

// ---- kernel modules ----

AnsiString KernelRelease() {
    struct utsname u {};
    ::uname(&u);
    return u.release;
}

AnsiString ModulePath(const AnsiString& file) {
    // The root path prefix places modules, their registration and /sys below another root when it
    // is set.
    return platform::RootPath() + "/lib/modules/" + KernelRelease() + "/" + file;
}

AnsiString ModuleLoadPath(const AnsiString& name) {
    return platform::RootPath() + "/etc/modules-load.d/" + name + ".conf";
}

void RegisterModule(const AnsiString& name) {
    const AnsiString path = ModuleLoadPath(name);
    if (!platform::CreateFolders(platform::FolderOfPath(path))) RaiseLastWin32Error();
    platform::WriteFileAtomically(path, name + "\n", 0644);
}

void UnregisterModule(const AnsiString& name) {
    if (::unlink(ModuleLoadPath(name).c_str()) != 0 && errno != ENOENT) RaiseErrno(errno);
}

void LoadModule(const AnsiString& name) {
    // A module that already has its /sys/module folder counts as loaded and is not loaded again.
    if (platform::FolderExists(platform::RootPath() + "/sys/module/" + name)) return;
    std::vector<AnsiString> argv{kModprobe};
    // "-d" passes the root to modprobe only when one is set.
    if (!platform::RootPath().empty()) argv.insert(argv.end(), {"-d", platform::RootPath()});
    argv.push_back(name);
    RunTool("modprobe", argv);
}

}  // namespace

void ServiceInstallAndStart(const AnsiString& image, const AnsiString& name,
                            const AnsiString& displayName, const AnsiString& account,
                            const AnsiString& /*password: not needed to run as the account*/,
                            const AnsiString& parameters) {
    // Every text is checked before anything else, so a control character raises before any name is
    // derived.
    for (const AnsiString* text : {&image, &name, &displayName, &account, &parameters})
        CheckText(*text);
    if (image.empty() || image[0] != '/') Raise(ERROR_INVALID_NAME);
    const bool driver = IsDriverFile(image);
    AnsiString service = name;
    // An empty name is allowed only for a driver and is derived from its file: "/x/e1000.ko" gives
    // "e1000".
    if (service.empty()) {
        if (!driver) throw Exception(LoadStr(22017));
        service = WithoutExtension(FileNameOf(image));
    }
    CheckName(service);
    RequireRoot();
    AnsiString objectName = account;
    // A bare account gets ".\\" (for example "svc" becomes ".\\svc") and is recorded that way;
    // AccountToRunAs strips the prefix again.
    if (!objectName.empty() && objectName.find('\\') == AnsiString::npos)
        objectName = ".\\" + objectName;
    const platform::ServiceAccount runAs = AccountToRunAs(objectName);

    // A service already installed is stopped and removed first, with processMessages set during
    // the wait.
    if (IsServiceInstalled(service, nullptr, nullptr, nullptr, nullptr))
        ServiceStopAndUninstall(service, 1);

    const AnsiString display = displayName.empty() ? service : displayName;
    const AnsiString quoted = "\"" + image + "\"";
    // ObjectName is the account when given, else "LocalSystem" for a program; for a driver it
    // stays empty, and WriteRecord then skips it.
    WriteRecord(service, quoted, display, driver ? kTypeKernelDriver : kTypeOwnProcess,
                objectName.empty() ? AnsiString(driver ? "" : "LocalSystem") : objectName, "");
    // With parameters the image path becomes "\"/opt/p\" -x -y", which replaces the quoted path
    // written just before.
    if (!parameters.empty()) TRegistryEx().WriteImagePath(service, quoted + " " + parameters);

    if (driver) {
        RegisterModule(service);
        LoadModule(service);
    } else if (platform::SystemdRuns()) {
        platform::WriteServiceUnit({service, display, image, parameters, runAs.Name});
        // daemon-reload comes first so systemd knows the new unit before it is enabled and
        // started.
        Systemctl("daemon-reload");
        Systemctl("enable", UnitName(service));
        Systemctl("start", UnitName(service));
    } else {
        StartDetached(image, parameters, runAs);
    }
}

void ServiceStopAndUninstall(const AnsiString& name, int processMessages) {
    CheckName(name);
    RequireRoot();
    Record record;
    if (!ReadRecord(name, record)) Raise(ERROR_SERVICE_DOES_NOT_EXIST);
    if (record.Type == kTypeKernelDriver) {
        // A driver's registration is removed, but the loaded module is not unloaded.
        UnregisterModule(name);
        DeleteRecord(name);
        return;
    }
    const bool systemd = platform::SystemdRuns();
    // The time is taken before the stop request, so the time systemctl takes counts toward the 10
    // s.
    const int64_t t0 = platform::MonotonicMs();
    if (systemd)
        Systemctl("stop", UnitName(name));
    else if (!platform::ControlService(name, platform::ServiceControl::Stop) &&
             GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
        Raise(GetLastError());
    while (platform::QueryServiceStatus(name).State != platform::SERVICE_STOPPED) {
        if (processMessages) platform::ProcessMessages();
        // On timeout the unit and the record stay in place.
        if (t0 + kStopWaitMs < platform::MonotonicMs()) throw Exception(LoadStr(22018));
        platform::SleepMs(10);
    }
    // Disabled before the unit file goes and reloaded after, so systemd drops the unit; the record
    // is deleted last.
    if (systemd) Systemctl("disable", UnitName(name));
    platform::RemoveServiceUnit(name);
    if (systemd) Systemctl("daemon-reload");
    DeleteRecord(name);
}

int IsServiceInstalled(const AnsiString& name, int* startable, AnsiString* imagePath, int* running,
                       int* disabled) {
    // Outputs are cleared before the name is checked, so they are zero when a check raises or no
    // record exists.
    if (startable) *startable = 0;
    if (imagePath) imagePath->clear();
    if (running) *running = 0;
    if (disabled) *disabled = 0;
    CheckName(name);
    Record record;
    if (!ReadRecord(name, record)) return 0;
    const bool driver = record.Type == kTypeKernelDriver;
    // For a program under systemd the start type comes from systemd, not from the record; for a
    // driver it comes from the record.
    const int start = !driver && platform::SystemdRuns() ? SystemdStartType(name) : record.Start;
    if (imagePath) *imagePath = ProgramOfImagePath(record.ImagePath);
    // Start 2 or 3 gives startable 1; start 4 gives startable 0 and disabled 4; start 2 or 3 gives
    // disabled 0.
    if (startable) *startable = start == 2 || start == 3;
    if (disabled) *disabled = start & 4;
    if (running)
        *running = driver ? platform::FolderExists(platform::RootPath() + "/sys/module/" + name)
                          : HostedProcess(name) != 0;
    return 1;
}

unsigned long RunningServiceProcess(const AnsiString& name) {
    // No record is read, so a program running without a record is still found.
    CheckName(name);
    return static_cast<unsigned long>(HostedProcess(name));
}

void InstallWindowsNTDriver(const AnsiString& file, const AnsiString& displayName,
                            const AnsiString& loadOrderGroup) {
    // The file must be a plain name without a folder; the module path is built from the running
    // kernel's release.
    CheckName(file);
    CheckText(displayName);
    CheckText(loadOrderGroup);
    const AnsiString name = WithoutExtension(file);
    CheckName(name);
    RequireRoot();
    Record record;
    // An existing record leads only to loading the module; a new driver is registered but not
    // loaded.
    if (ReadRecord(name, record)) {
        LoadModule(name);
        return;
    }
    WriteRecord(name, ModulePath(file), displayName, kTypeKernelDriver, "", loadOrderGroup);
    RegisterModule(name);
}

int IsWindowsNTDriverInstalled(const AnsiString& file) {
    CheckName(file);
    Record record;
    // A record of the same name that is not a kernel driver gives 0.
    return ReadRecord(WithoutExtension(file), record) && record.Type == kTypeKernelDriver;
}

int DeinstallWindowsNTDriver(const AnsiString& file) {
    // Every raise here, including a bad name and missing root, becomes 0.
    try {
        CheckName(file);
        const AnsiString name = WithoutExtension(file);
        CheckName(name);
        RequireRoot();
        Record record;
        // No record counts as a completed removal.
        if (!ReadRecord(name, record)) return 1;
        UnregisterModule(name);
        DeleteRecord(name);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}
