#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/Locations.h"
#include "platform/RegistryStore.h"
#include "platform/WinError.h"
#include "testing/TestRoot.h"

namespace {

// A handle closed at the end of the test (h may be reassigned after a close).
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

long SetRaw(HKEY key, const AnsiString& name, unsigned long type, const std::string& data) {
    return RegSetValueEx(key, name, type, data.data(), static_cast<unsigned long>(data.size()));
}

long GetRaw(HKEY key, const AnsiString& name, unsigned long& type, std::string& data) {
    unsigned long size = 0;
    if (long e = RegQueryValueEx(key, name, &type, nullptr, &size)) return e;
    data.assign(size, '\0');
    return RegQueryValueEx(key, name, &type, data.data(), &size);
}

uint32_t GetDword(HKEY key, const AnsiString& name) {
    uint32_t n = 0;
    unsigned long size = 4;
    EXPECT_EQ(RegQueryValueEx(key, name, nullptr, &n, &size), 0);
    return n;
}

class RegistryStore : public ::testing::Test {
  protected:
    void TearDown() override { platform::SetRegistryAdministratorTest(nullptr); }
    void AsUser() {
        platform::SetRegistryAdministratorTest([] { return false; });
    }
    testing_support::TestRoot root_;
};

TEST_F(RegistryStore, ValuesOfEveryTypeSurviveTheFileByteForByte) {
    Key k;
    unsigned long disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Firma\\App", KEY_ALL_ACCESS, &k.h,
                             &disposition),
              0);
    EXPECT_EQ(disposition, unsigned(REG_CREATED_NEW_KEY));
    struct Case {
        const char* name;
        unsigned long type;
        std::string data;
    } cases[] = {
        {"Text", REG_SZ, "Grüße \"x\"\\y"},
        {"WithZero", REG_SZ, std::string("ab\0cd\n\t\x01\xff", 9)},
        {"Empty", REG_SZ, ""},
        {"Path", REG_EXPAND_SZ, "%TEMP%\\a"},
        {"Number", REG_DWORD, std::string("\x2a\0\0\x80", 4)},
        {"ShortDword", REG_DWORD, std::string("\1\2", 2)},
        {"Blob", REG_BINARY, std::string("\0\x10\xfe", 3)},
        {"Nothing", REG_NONE, ""},
        {"Odd", 11, "\x7f"},
        {"", REG_SZ, "default value"},
    };
    for (const auto& c : cases) ASSERT_EQ(SetRaw(k.h, c.name, c.type, c.data), 0) << c.name;
    for (const auto& c : cases) {
        unsigned long type = 99;
        std::string data;
        ASSERT_EQ(GetRaw(k.h, c.name, type, data), 0) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
    // Human-readable on disk.
    std::string file = testing_support::ReadTextFile(platform::MachineRegistryFolder() +
                                                     "/Software/Firma/App/.values");
    EXPECT_NE(file.find("\"Text\"=sz:\"Grüße \\\"x\\\"\\\\y\"\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\"Number\"=dword:8000002a\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\"Blob\"=hex:00,10,fe\n"), std::string::npos) << file;
}

TEST_F(RegistryStore, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    Key a, b;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Forms\\MainForm", KEY_ALL_ACCESS, &a.h),
              0);
    unsigned long disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\forms\\MAINFORM", KEY_ALL_ACCESS, &b.h,
                             &disposition),
              0);
    EXPECT_EQ(disposition, unsigned(REG_OPENED_EXISTING_KEY));
    uint32_t v = 7;
    ASSERT_EQ(RegSetValueEx(a.h, "Top", REG_DWORD, &v, 4), 0);
    v = 9;
    ASSERT_EQ(RegSetValueEx(b.h, "TOP", REG_DWORD, &v, 4), 0);
    EXPECT_EQ(GetDword(a.h, "top"), 9u);
    char name[16];
    unsigned long size = sizeof name;
    ASSERT_EQ(RegEnumValue(a.h, 0, name, &size, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "Top");
    size = sizeof name;
    EXPECT_EQ(RegEnumValue(a.h, 1, name, &size, nullptr, nullptr, nullptr),
              long{ERROR_NO_MORE_ITEMS});
    Key parent;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "software", KEY_READ, &parent.h), 0);
    size = sizeof name;
    ASSERT_EQ(RegEnumKeyEx(parent.h, 0, name, &size), 0);
    EXPECT_STREQ(name, "Forms");
    EXPECT_EQ(size, 5u);
}

TEST_F(RegistryStore, NamesThatLookLikePathsStayInsideTheHive) {
    Key k;
    for (const char* name : {"..", ".", "a/../../b", "%41"}) {
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, AnsiString("X\\") + name, KEY_ALL_ACCESS, &k.h),
                  0)
            << name;
        RegCloseKey(k.h);
    }
    k.h = nullptr;
    Key x;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "X", KEY_READ, &x.h), 0);
    std::vector<std::string> names;
    char name[32];
    for (unsigned long i = 0;; ++i) {
        unsigned long size = sizeof name;
        long e = RegEnumKeyEx(x.h, i, name, &size);
        if (e == long{ERROR_NO_MORE_ITEMS}) break;
        ASSERT_EQ(e, 0);
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"%41", ".", "..", "a/../../b"}));
    struct stat st {};
    EXPECT_NE(::stat((root_ / "b").c_str(), &st), 0);
}

TEST_F(RegistryStore, ErrorNumbers) {
    Key k, missing;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Nothing", KEY_READ, &missing.h),
              long{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(missing.h, nullptr);
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "A\\B", KEY_ALL_ACCESS, &k.h), 0);
    unsigned long size = 0;
    EXPECT_EQ(RegQueryValueEx(k.h, "None", nullptr, nullptr, &size), long{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(RegDeleteValue(k.h, "None"), long{ERROR_FILE_NOT_FOUND});
    ASSERT_EQ(SetRaw(k.h, "Long", REG_BINARY, "12345678"), 0);
    char small[4];
    size = sizeof small;
    EXPECT_EQ(RegQueryValueEx(k.h, "Long", nullptr, small, &size), long{ERROR_MORE_DATA});
    EXPECT_EQ(size, 8u);
    char name[2];
    size = sizeof name;
    EXPECT_EQ(RegEnumValue(k.h, 0, name, &size, nullptr, nullptr, nullptr), long{ERROR_MORE_DATA});
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "A"), long{ERROR_ACCESS_DENIED});  // has subkeys
    EXPECT_EQ(RegQueryValueEx(&size, "x", nullptr, nullptr, &size), long{ERROR_INVALID_HANDLE});
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, ".txt", KEY_READ, &missing.h),
              long{ERROR_NOT_SUPPORTED});
    Key reader;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "A\\B", KEY_READ, &reader.h), 0);
    EXPECT_EQ(SetRaw(reader.h, "x", REG_SZ, "y"), long{ERROR_ACCESS_DENIED});
    // A handle of a deleted key fails.
    ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "a\\b"), 0);
    EXPECT_EQ(SetRaw(k.h, "x", REG_SZ, "y"), long{ERROR_KEY_DELETED});
    EXPECT_EQ(RegQueryValueEx(k.h, "Long", nullptr, nullptr, &size), long{ERROR_KEY_DELETED});
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "A\\B", KEY_READ, &missing.h),
              long{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(RegCloseKey(k.h), 0);
    EXPECT_EQ(RegCloseKey(k.h), long{ERROR_INVALID_HANDLE});
    k.h = nullptr;
}

TEST_F(RegistryStore, ADamagedKeyFileIsReportedAndNotOverwritten) {
    Key k;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "K", KEY_ALL_ACCESS, &k.h), 0);
    ASSERT_EQ(SetRaw(k.h, "a", REG_SZ, "1"), 0);
    std::string path = platform::UserRegistryFolder() + "/K/.values";
    std::string damaged = testing_support::ReadTextFile(path) + "\"b\"=sz:\"unterminated\n";
    testing_support::WriteTextFile(path, damaged);
    unsigned long size = 0;
    EXPECT_EQ(RegQueryValueEx(k.h, "a", nullptr, nullptr, &size), long{ERROR_BADKEY});
    EXPECT_EQ(SetRaw(k.h, "c", REG_SZ, "2"), long{ERROR_BADKEY});
    EXPECT_EQ(testing_support::ReadTextFile(path), damaged);
}

TEST_F(RegistryStore, KeyInfo) {
    Key k, sub1, sub2;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Info\\Longer", KEY_ALL_ACCESS, &sub1.h), 0);
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Info\\S", KEY_ALL_ACCESS, &sub2.h), 0);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Info", KEY_ALL_ACCESS, &k.h), 0);
    ASSERT_EQ(SetRaw(k.h, "Name", REG_BINARY, std::string(300, 'x')), 0);
    ASSERT_EQ(SetRaw(k.h, "LongerName", REG_SZ, "y"), 0);
    unsigned long subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    uint64_t written = 0;
    ASSERT_EQ(RegQueryInfoKey(k.h, &subKeys, &maxSub, &values, &maxName, &maxData, &written), 0);
    EXPECT_EQ(subKeys, 2u);
    EXPECT_EQ(maxSub, 6u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 10u);
    EXPECT_EQ(maxData, 300u);
    // In 100 ns units since 1601, from the precise clock: time() may still show the second
    // before the one the file was stamped in.
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    const uint64_t now = (static_cast<uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull +
                         static_cast<uint64_t>(t.tv_nsec) / 100;
    EXPECT_LE(written, now + 10000000ull);
    EXPECT_GT(written + 600 * 10000000ull, now);
}

TEST_F(RegistryStore, WithoutAdministratorRightsOnlyKeysOpenedToTheGroupChange) {
    Key shared, closed;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\F\\Service", KEY_ALL_ACCESS, &shared.h),
              0);
    ASSERT_EQ(SetRaw(shared.h, "IniFilePath", REG_SZ, "/x.ini"), 0);
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\F\\Closed", KEY_ALL_ACCESS, &closed.h),
              0);
    ASSERT_EQ(RegOpenKeyToGroup(shared.h), 0);

    std::string folder = platform::MachineRegistryFolder() + "/Software/F/Service";
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02775u);
    EXPECT_EQ(st.st_gid, platform::RegistryGroupId());
    ASSERT_EQ(::stat((folder + "/.values").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);

    AsUser();
    Key h;
    EXPECT_EQ(RegOpenKeyToGroup(closed.h), long{ERROR_ACCESS_DENIED});
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\F\\New", KEY_READ, &h.h),
              long{ERROR_ACCESS_DENIED});
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\F\\Closed", KEY_READ | KEY_WRITE, &h.h),
              long{ERROR_ACCESS_DENIED});
    EXPECT_EQ(SetRaw(closed.h, "x", REG_SZ, "y"), long{ERROR_ACCESS_DENIED});
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\F\\Closed"), long{ERROR_ACCESS_DENIED});
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\F\\Closed", KEY_READ, &h.h), 0);
    RegCloseKey(h.h);

    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\F\\Service", KEY_READ | KEY_WRITE, &h.h),
              0);
    EXPECT_EQ(SetRaw(h.h, "NewParameter", REG_DWORD, std::string(4, '\0')), 0);
    Key sub;
    ASSERT_EQ(RegCreateKeyEx(h.h, "Sub", KEY_READ | KEY_WRITE, &sub.h), 0);
    EXPECT_EQ(SetRaw(sub.h, "v", REG_SZ, "w"), 0);
    ASSERT_EQ(::stat((folder + "/Sub/.values").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(st.st_gid, platform::RegistryGroupId());
}

TEST_F(RegistryStore, StoreFilesAreNeverWritableByEveryAccount) {
    mode_t old = ::umask(0);
    Key k;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "W\\X", KEY_ALL_ACCESS, &k.h), 0);
    ASSERT_EQ(SetRaw(k.h, "v", REG_SZ, "w"), 0);
    ASSERT_EQ(RegOpenKeyToGroup(k.h), 0);
    ASSERT_EQ(SetRaw(k.h, "v", REG_SZ, "z"), 0);
    Key u;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "U", KEY_ALL_ACCESS, &u.h), 0);
    ASSERT_EQ(SetRaw(u.h, "v", REG_SZ, "w"), 0);
    ::umask(old);
    for (std::string path :
         {platform::MachineRegistryFolder(), platform::MachineRegistryFolder() + "/.lock",
          platform::MachineRegistryFolder() + "/W", platform::MachineRegistryFolder() + "/W/X",
          platform::MachineRegistryFolder() + "/W/X/.values", platform::UserRegistryFolder(),
          platform::UserRegistryFolder() + "/U/.values"}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << path;
    }
    struct stat st {};
    ASSERT_EQ(::stat((platform::UserRegistryFolder() + "/U/.values").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(RegistryStore, AKeyForAdministratorsIsClosedToEveryoneElseAlsoAfterARestore) {
    Key app, secret;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\F\\App", KEY_ALL_ACCESS, &app.h), 0);
    ASSERT_EQ(RegOpenKeyToGroup(app.h), 0);
    ASSERT_EQ(RegCreateKeyEx(app.h, "Service", KEY_ALL_ACCESS, &secret.h), 0);
    ASSERT_EQ(SetRaw(secret.h, "AccountPassword", REG_BINARY, "xyz"), 0);  // an older value
    ASSERT_EQ(RegRestrictToAdministrators(secret.h), 0);
    Key below;
    ASSERT_EQ(RegCreateKeyEx(secret.h, "Unter", KEY_ALL_ACCESS, &below.h), 0);
    ASSERT_EQ(SetRaw(below.h, "v", REG_SZ, "w"), 0);
    const std::string folder = platform::MachineRegistryFolder() + "/Software/F/App/Service";
    auto modes = [&] {
        std::string out;
        for (std::string path :
             {folder, folder + "/.values", folder + "/Unter", folder + "/Unter/.values"}) {
            struct stat st {};
            EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
            out += std::to_string(st.st_mode & 07777) + " ";
        }
        return out;
    };
    const std::string closed = std::to_string(0700) + " " + std::to_string(0600) + " " +
                               std::to_string(0700) + " " + std::to_string(0600) + " ";
    EXPECT_EQ(modes(), closed);

    // Saved and restored, the key stays closed.
    const AnsiString file = root_ / "App.RLM";
    ASSERT_EQ(RegSaveKey(app.h, file), 0);
    ASSERT_EQ(RegRestoreKey(app.h, file, 0), 0);
    EXPECT_EQ(modes(), closed);

    AsUser();
    Key h;
    for (const char* path : {"Software\\F\\App\\Service", "Software\\F\\App\\service\\Unter"}) {
        EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, KEY_READ, &h.h), long{ERROR_ACCESS_DENIED})
            << path;
        EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(path) + "\\Neu", KEY_READ, &h.h),
                  long{ERROR_ACCESS_DENIED})
            << path;
    }
    EXPECT_EQ(RegRestrictToAdministrators(app.h), long{ERROR_ACCESS_DENIED});
    // The rest of the application key stays as it was for the programs' group.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\F\\App", KEY_READ | KEY_WRITE, &h.h), 0);
    EXPECT_EQ(SetRaw(h.h, "x", REG_SZ, "y"), 0);
}

// Each process runs a body many times; none may lose the other's changes.
void InTwoProcesses(const std::function<void(int)>& body) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        body(1);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    body(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Both sides add their own values and count one shared counter up in read-modify-write cycles.
void CountInParallel(const std::function<void(const std::function<void(int)>&)>& inParallel) {
    const int kRounds = 100;
    Key k;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Shared", KEY_ALL_ACCESS, &k.h), 0);
    uint32_t zero = 0;
    ASSERT_EQ(RegSetValueEx(k.h, "Counter", REG_DWORD, &zero, 4), 0);
    inParallel([&](int who) {
        for (int i = 0; i < kRounds; ++i) {
            uint32_t n = static_cast<uint32_t>(i);
            ASSERT_EQ(RegSetValueEx(k.h, "P" + std::to_string(who) + "-" + std::to_string(i),
                                    REG_DWORD, &n, 4),
                      0);
            platform::RegistryTransaction tx(HKEY_LOCAL_MACHINE);
            uint32_t counter = GetDword(k.h, "Counter") + 1;
            ASSERT_EQ(RegSetValueEx(k.h, "Counter", REG_DWORD, &counter, 4), 0);
        }
    });
    unsigned long values = 0;
    ASSERT_EQ(RegQueryInfoKey(k.h, nullptr, nullptr, &values, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(values, 2u * kRounds + 1);
    EXPECT_EQ(GetDword(k.h, "Counter"), 2u * kRounds);
}

// Every key below key with its values, one line each, in enumeration order.
std::string Tree(HKEY key, const std::string& path = "") {
    std::string out = "[" + path + "]\n";
    char name[256];
    for (unsigned long i = 0;; ++i) {
        unsigned long size = sizeof name, type = 0;
        if (RegEnumValue(key, i, name, &size, &type, nullptr, nullptr) != 0) break;
        std::string data;
        EXPECT_EQ(GetRaw(key, name, type, data), 0);
        out += std::string(name) + "=" + std::to_string(type) + ":" + data + "\n";
    }
    for (unsigned long i = 0;; ++i) {
        unsigned long size = sizeof name;
        if (RegEnumKeyEx(key, i, name, &size) != 0) break;
        Key sub;
        EXPECT_EQ(RegOpenKeyEx(key, name, KEY_READ, &sub.h), 0);
        out += Tree(sub.h, path + "\\" + name);
    }
    return out;
}

TEST_F(RegistryStore, ASavedKeyComesBackWhole) {
    Key app;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Firma\\App", KEY_ALL_ACCESS, &app.h),
              0);
    ASSERT_EQ(SetRaw(app.h, "Text", REG_SZ, "Grüße \"x\"\\y\n"), 0);
    ASSERT_EQ(SetRaw(app.h, "", REG_SZ, "default"), 0);
    ASSERT_EQ(SetRaw(app.h, "Blob", REG_BINARY, std::string("\0\xff", 2)), 0);
    for (const char* sub : {"Allgemein", "Allgemein\\Tief", ".versteckt", "a/b%c", "Leer"}) {
        Key k;
        ASSERT_EQ(RegCreateKeyEx(app.h, sub, KEY_ALL_ACCESS, &k.h), 0) << sub;
        if (std::string(sub) != "Leer") {
            ASSERT_EQ(SetRaw(k.h, "Wert", REG_DWORD, std::string("\1\0\0\0", 4)), 0);
        }
    }
    const std::string before = Tree(app.h);
    const AnsiString file = root_ / "App.RLM";
    ASSERT_EQ(RegSaveKey(app.h, file), 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(RegSaveKey(app.h, file), long{ERROR_ALREADY_EXISTS});

    // Changed, then restored: the whole tree is as it was, nothing added stays.
    Key deep;
    ASSERT_EQ(RegOpenKeyEx(app.h, "Allgemein\\Tief", KEY_ALL_ACCESS, &deep.h), 0);
    ASSERT_EQ(SetRaw(app.h, "Text", REG_SZ, "neu"), 0);
    ASSERT_EQ(RegDeleteValue(app.h, "Blob"), 0);
    Key added;
    ASSERT_EQ(RegCreateKeyEx(app.h, "Neu\\Unter", KEY_ALL_ACCESS, &added.h), 0);
    ASSERT_NE(Tree(app.h), before);
    ASSERT_EQ(RegRestoreKey(app.h, file, 0), 0);
    EXPECT_EQ(Tree(app.h), before);  // the key's own handle stays valid
    Key again;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Firma\\App", KEY_READ, &again.h), 0);
    EXPECT_EQ(Tree(again.h), before);
    EXPECT_EQ(SetRaw(deep.h, "x", REG_SZ, "y"), long{ERROR_KEY_DELETED});  // an old subkey
    // Nothing of the exchange is left beside the key.
    std::vector<std::string> beside;
    for (const auto& entry :
         std::filesystem::directory_iterator(platform::MachineRegistryFolder() + "/Software/Firma"))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"App"});
}

TEST_F(RegistryStore, RestoreRefusesWhatItCannotTakeAndChangesNothing) {
    Key app;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\App", KEY_ALL_ACCESS, &app.h), 0);
    ASSERT_EQ(SetRaw(app.h, "Wert", REG_SZ, "bleibt"), 0);
    const std::string before = Tree(app.h);
    const std::string header = ";taldo-registry-key\n";
    struct Case {
        const char* what;
        std::string text;
    } damaged[] = {
        {"no header", "[\"\"]\n"},
        {"no key", header},
        {"value before the key", header + "\"a\"=sz:\"b\"\n[\"\"]\n"},
        {"child first", header + "[\"A\"]\n"},
        {"missing parent", header + "[\"\"]\n[\"A\\\\B\"]\n"},
        {"key twice", header + "[\"\"]\n[\"A\"]\n[\"a\"]\n"},
        {"value twice", header + "[\"\"]\n\"a\"=sz:\"1\"\n\"A\"=sz:\"2\"\n"},
        {"bad value", header + "[\"\"]\n\"a\"=dword:xyz\n"},
        {"cut short", header + "[\"\"]\n\"a\"=sz:\"unterbr"},
    };
    for (const auto& c : damaged) {
        const AnsiString file = testing_support::WriteTextFile(root_ / "bad.RLM", c.text);
        EXPECT_EQ(RegRestoreKey(app.h, file, 0), long{ERROR_BADKEY}) << c.what;
    }
    EXPECT_EQ(RegRestoreKey(app.h, root_ / "missing.RLM", 0), long{ERROR_FILE_NOT_FOUND});
    const AnsiString good = root_ / "good.RLM";
    ASSERT_EQ(RegSaveKey(app.h, good), 0);
    EXPECT_EQ(RegRestoreKey(HKEY_LOCAL_MACHINE, good, 0), long{ERROR_INVALID_PARAMETER});
    Key readOnly;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\App", KEY_READ, &readOnly.h), 0);
    EXPECT_EQ(RegRestoreKey(readOnly.h, good, 0), long{ERROR_ACCESS_DENIED});
    AsUser();
    EXPECT_EQ(RegRestoreKey(app.h, good, 0), long{ERROR_ACCESS_DENIED});
    EXPECT_EQ(Tree(app.h), before);
}

TEST_F(RegistryStore, TwoProcessesChangingOneKeyLoseNothing) {
    CountInParallel(InTwoProcesses);
}

TEST_F(RegistryStore, TwoThreadsChangingOneKeyLoseNothing) {
    CountInParallel([](const std::function<void(int)>& body) {
        std::thread other(body, 1);
        body(0);
        other.join();
    });
}

}  // namespace
