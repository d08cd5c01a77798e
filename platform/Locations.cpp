#include "platform/Locations.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace platform {
namespace {

AnsiString Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? AnsiString(v) : AnsiString();
}

AnsiString StripSlash(AnsiString s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

AnsiString RootPath() {
    return StripSlash(Env("TALDO_ROOT"));
}
AnsiString CommonAppDataFolder() {
    return RootPath() + "/var/lib";
}

AnsiString UserAppDataFolder() {
    AnsiString xdg = StripSlash(Env("XDG_CONFIG_HOME"));
    if (!xdg.empty()) return xdg;
    AnsiString home = StripSlash(Env("HOME"));
    if (home.empty()) {
        if (passwd* pw = getpwuid(geteuid())) home = StripSlash(pw->pw_dir);
    }
    return home + "/.config";
}

AnsiString MachineRegistryFolder() {
    return RootPath() + "/etc/taldo-registry";
}
AnsiString UserRegistryFolder() {
    return UserAppDataFolder() + "/taldo-registry";
}
AnsiString RunFolder() {
    return RootPath() + "/run/taldo";
}
AnsiString DevFolder() {
    return RootPath() + "/dev";
}
AnsiString SysFolder() {
    return RootPath() + "/sys";
}
AnsiString AutostartFolder() {
    return RootPath() + "/etc/xdg/autostart";
}

AnsiString TempFolder() {
    AnsiString t = StripSlash(Env("TMPDIR"));
    return t.empty() ? AnsiString("/tmp") : t;
}

AnsiString ProgramPath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? AnsiString() : p.string();
}

AnsiString ProgramFolder() {
    AnsiString p = ProgramPath();
    size_t slash = p.rfind('/');
    return slash == AnsiString::npos ? AnsiString(".") : p.substr(0, slash);
}

AnsiString JoinPath(const AnsiString& folder, const AnsiString& name) {
    if (folder.empty()) return name;
    if (name.empty()) return folder;
    bool a = folder.back() == '/', b = name.front() == '/';
    if (a && b) return folder + name.substr(1);
    if (a || b) return folder + name;
    return folder + "/" + name;
}

}  // namespace platform
