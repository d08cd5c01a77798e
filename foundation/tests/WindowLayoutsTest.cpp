#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Accounts.h"
#include "foundation/TRegistryEx.h"
#include "platform/Application.h"
#include "platform/Autostart.h"
#include "platform/Controls.h"
#include "platform/FileSystem.h"
#include "platform/Locations.h"
#include "testing/FakeGrid.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

using testing_support::RaisedCode;
using testing_support::RaisedMessage;
using testing_support::TestRoot;

namespace {

const char* const kAppKey = "Software\\Dovrane System GmbH\\Taldo Test";

class Form : public TForm {
  public:
    Form(const char* name, int top, int left, int height, int width)
        : name_(name), bounds_{top, left, height, width} {}
    AnsiString Name() const override { return name_; }
    int Top() const override { return bounds_[0]; }
    int Left() const override { return bounds_[1]; }
    int Height() const override { return bounds_[2]; }
    int Width() const override { return bounds_[3]; }
    void SetTop(int v) override { bounds_[0] = v; }
    void SetLeft(int v) override { bounds_[1] = v; }
    void SetHeight(int v) override { bounds_[2] = v; }
    void SetWidth(int v) override { bounds_[3] = v; }
    std::vector<int> Bounds() const { return {bounds_, bounds_ + 4}; }

  private:
    AnsiString name_;
    int bounds_[4];
};

using Grid = testing_support::FakeGrid;

class ListView : public TListView {
  public:
    struct Column : TListColumn {
        Column(const char* c, int w) : caption(c), width(w) {}
        AnsiString Caption() const override { return caption; }
        int Width() const override { return width; }
        void SetWidth(int w) override { width = w; }
        AnsiString caption;
        int width;
    };
    AnsiString Name() const override { return "Files"; }
    int ColumnCount() const override { return static_cast<int>(columns.size()); }
    TListColumn& Columns(int i) const override {
        return const_cast<Column&>(columns.at(static_cast<size_t>(i)));
    }
    std::vector<Column> columns;
};

// A user database that only decides who is administrator.
class Identity : public TUserDatabase {
  public:
    bool FindUser(const AnsiString&, TUserAccount&) override { return false; }
    bool FindGroup(const AnsiString&, unsigned&) override { return false; }
    unsigned EffectiveUserId() override { return euid; }
    unsigned euid = 0;
};

class Layouts : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetApplicationTitle("Taldo Test");
        SetUserDatabase(&identity);
    }
    void TearDown() override {
        SetUserDatabase(nullptr);
        platform::SetApplicationTitle("");
    }
    // The value names and data of a key of the user store (REG_DWORD only).
    std::vector<std::string> Values(const AnsiString& key) {
        std::vector<std::string> out;
        platform::ScopedKey k;
        EXPECT_EQ(
            RegOpenKeyEx(HKEY_CURRENT_USER, AnsiString(kAppKey) + "\\" + key, KEY_READ, k.out()), 0)
            << key;
        for (unsigned long i = 0;; ++i) {
            char name[64];
            unsigned long nameSize = sizeof name, type = 0, size = 4;
            int32_t value = 0;
            if (RegEnumValue(k.get(), i, name, &nameSize, &type, &value, &size) != 0) break;
            EXPECT_EQ(type, REG_DWORD) << name;
            out.push_back(std::string(name, nameSize) + "=" + std::to_string(value));
        }
        return out;
    }

    TestRoot root;
    Identity identity;
    TRegistryEx registry;
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(Layouts, AFormKeepsItsBoundsPerUser) {
    Form never("Never", 1, 2, 3, 4);
    registry.Read(&never, HKEY_CURRENT_USER);
    EXPECT_EQ(never.Bounds(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(Values("Forms\\Never").empty());  // the key exists, empty

    Form main("MainForm", 10, 20, 300, 400);
    registry.Write(&main, HKEY_CURRENT_USER);
    EXPECT_EQ(Values("Forms\\MainForm"), (Strings{"Top=10", "Left=20", "Height=300", "Width=400"}));
    Form fresh("MainForm", 0, 0, 0, 0);
    registry.Read(&fresh, HKEY_CURRENT_USER);
    EXPECT_EQ(fresh.Bounds(), (std::vector<int>{10, 20, 300, 400}));

    // A missing value leaves its property; a value of another type raises.
    registry.Delete("Forms\\MainForm\\Height", HKEY_CURRENT_USER);
    Form partly("MainForm", 0, 0, 7, 0);
    registry.Read(&partly, HKEY_CURRENT_USER);
    EXPECT_EQ(partly.Bounds(), (std::vector<int>{10, 20, 7, 400}));
    registry.Write("Forms\\MainForm\\Left", AnsiString("20"), HKEY_CURRENT_USER);
    EXPECT_EQ(RaisedMessage([&] { registry.Read(&partly, HKEY_CURRENT_USER); }),
              "Falschen Datentyp gefunden ");
}

TEST_F(Layouts, AGridGetsBackItsOrderVisibilityAndWidths) {
    Grid grid("Terminals", 5);
    grid.ById(3)->SetIndex(0);  // 3 0 1 2 4
    grid.ById(4)->SetIndex(1);  // 3 4 0 1 2
    grid.ById(1)->SetVisible(false);
    grid.ById(0)->SetWidth(120);
    grid.ById(4)->SetWidth(30);
    registry.Write(&grid, nullptr, HKEY_CURRENT_USER);
    EXPECT_EQ(Values("Grids\\Terminals\\ColumnSequence"),
              (Strings{"0=3", "1=4", "2=0", "3=1", "4=2"}));
    EXPECT_EQ(Values("Grids\\Terminals\\ColumnVisibility"),
              (Strings{"3=1", "4=1", "0=1", "1=0", "2=1"}));

    Grid fresh("Terminals", 5);
    registry.Read(&fresh, nullptr, HKEY_CURRENT_USER);
    EXPECT_EQ(fresh.Layout(), grid.Layout());
    EXPECT_EQ(fresh.Layout(), (Strings{"3:64", "4:30", "0:120", "-1:64", "2:64"}));

    // A column added since ends up behind the restored ones, wherever the grid made it.
    Grid added("Terminals", 6);
    added.ById(5)->SetIndex(2);
    registry.Read(&added, nullptr, HKEY_CURRENT_USER);
    EXPECT_EQ(added.Layout(), (Strings{"3:64", "4:30", "0:120", "-1:64", "2:64", "5:64"}));

    // Fewer columns: saved positions beyond them are not read, vanished IDs are skipped.
    Grid fewer("Terminals", 5);
    fewer.Remove(3);
    fewer.Remove(4);  // 0 1 2; saved: 3 4 0 1 2
    registry.Read(&fewer, nullptr, HKEY_CURRENT_USER);
    EXPECT_EQ(fewer.Layout(), (Strings{"-1:64", "2:64", "0:120"}));
}

TEST_F(Layouts, AGridOfAFormLiesUnderTheFormsKey) {
    Form form("ErrorLog", 0, 0, 0, 0);
    Grid grid("Rows", 2);
    grid.ById(1)->SetIndex(0);
    registry.Write(&grid, &form, HKEY_CURRENT_USER);
    EXPECT_EQ(Values("Forms\\ErrorLog\\Grids\\Rows\\ColumnSequence"), (Strings{"0=1", "1=0"}));
    Grid fresh("Rows", 2);
    registry.Read(&fresh, nullptr, HKEY_CURRENT_USER);  // another place: nothing saved there
    EXPECT_EQ(fresh.Layout(), (Strings{"0:64", "1:64"}));
    registry.Read(&fresh, &form, HKEY_CURRENT_USER);
    EXPECT_EQ(fresh.Layout(), (Strings{"1:64", "0:64"}));
}

TEST_F(Layouts, AListViewKeepsItsWidthsByCaption) {
    ListView list;
    list.columns = {{"Name", 150}, {"Größe", 60}};
    registry.Write(&list, HKEY_CURRENT_USER);
    EXPECT_EQ(Values("ListViews\\Files"), (Strings{"Name=150", "Größe=60"}));
    ListView fresh;
    fresh.columns = {{"Größe", 1}, {"Datum", 2}, {"Name", 3}};
    registry.Read(&fresh, HKEY_CURRENT_USER);
    EXPECT_EQ(fresh.columns[0].width, 60);
    EXPECT_EQ(fresh.columns[1].width, 2);
    EXPECT_EQ(fresh.columns[2].width, 150);
}

namespace {

// The arguments of an Exec value: its escapes undone, split at blanks outside double quotes,
// a backslash in quotes taking the next character as it is, "%%" a percent sign.
std::vector<std::string> ExecArguments(const std::string& exec) {
    std::string value;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '\\' || i + 1 == exec.size()) {
            value += exec[i];
            continue;
        }
        char c = exec[++i];
        value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    std::vector<std::string> args;
    std::string arg;
    bool quoted = false, any = false;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (quoted && c == '\\' && i + 1 < value.size()) {
            arg += value[++i];
        } else if (!quoted && c == ' ') {
            if (any) args.push_back(arg);
            arg.clear();
            any = false;
        } else {
            arg += c;
            any = true;
            if (c == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
        }
    }
    if (any) args.push_back(arg);
    return args;
}

// Runs the command as a session would; the program (this test program) runs no test.
int RunCommand(const std::vector<std::string>& args) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("GTEST_FILTER", "-*", 1);
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

}  // namespace

TEST_F(Layouts, AutostartOfTheProgramAtEverySession) {
    const std::string folder = platform::AutostartFolder();
    const std::string entry = folder + "/Taldo Test#Autostart.desktop";
    const std::string self = platform::ProgramPath();

    // Not root: the text, and nothing made.
    identity.euid = 1000;
    EXPECT_EQ(RaisedMessage([&] { registry.AutoStart(1, 0, ""); }),
              "'Adminstrator-Rechte' werden benötigt");
    EXPECT_EQ(RaisedMessage([&] { registry.AutoStart(0, 0, ""); }),
              "'Adminstrator-Rechte' werden benötigt");
    EXPECT_FALSE(platform::PathExists(folder));
    EXPECT_FALSE(registry.AutoStart(0, ""));  // asking needs no rights
    identity.euid = 0;

    registry.AutoStart(0, 0, "");  // off without an entry: nothing happens
    EXPECT_FALSE(platform::PathExists(folder));

    registry.AutoStart(1, 0, "");
    EXPECT_TRUE(platform::RegularFileExists(entry));
    EXPECT_TRUE(registry.AutoStart(0, ""));
    EXPECT_FALSE(registry.AutoStart(1, ""));  // the one-time entry is another
    std::vector<std::string> command;
    {
        AnsiString exec;
        ASSERT_TRUE(platform::ReadAutostartExec("Taldo Test#Autostart", false, exec));
        command = ExecArguments(exec);
    }
    EXPECT_EQ(command, (std::vector<std::string>{self}));
    for (const std::string& path : {folder, entry})
        EXPECT_EQ(ModeOf(path) & 022, 0u) << path;  // neither the group nor others may write

    // Another program file in the entry: not this program's autostart.
    platform::WriteAutostartEntry("Taldo Test#Autostart", self + ".old", false);
    EXPECT_FALSE(registry.AutoStart(0, ""));

    registry.AutoStart(0, 0, "");
    EXPECT_FALSE(platform::PathExists(entry));
    EXPECT_FALSE(registry.AutoStart(0, ""));

    // A given name replaces the title.
    registry.AutoStart(1, 0, "Taldo Manager");
    EXPECT_TRUE(platform::RegularFileExists(folder + "/Taldo Manager#Autostart.desktop"));
    EXPECT_TRUE(registry.AutoStart(0, "Taldo Manager"));
    EXPECT_FALSE(registry.AutoStart(0, ""));

    for (const char* bad : {"..", ".", "a/b", "a\nb"}) {
        EXPECT_EQ(RaisedCode([&] { registry.AutoStart(1, 0, bad); }), 123u) << bad;
        EXPECT_EQ(RaisedCode([&] { registry.AutoStart(0, bad); }), 123u) << bad;
    }
}

TEST_F(Layouts, AOneTimeAutostartRemovesItselfWhenItRuns) {
    registry.AutoStart(1, 1, "Setup");
    EXPECT_TRUE(registry.AutoStart(1, "Setup"));
    EXPECT_FALSE(registry.AutoStart(0, "Setup"));
    AnsiString exec;
    ASSERT_TRUE(platform::ReadAutostartExec("Setup#Autostart", true, exec));
    const std::vector<std::string> command = ExecArguments(exec);

    EXPECT_EQ(RunCommand(command), 0);  // the program ran
    EXPECT_FALSE(registry.AutoStart(1, "Setup"));
    EXPECT_FALSE(
        platform::PathExists(platform::AutostartFolder() + "/Setup#Autostart.once.desktop"));
    EXPECT_NE(RunCommand(command), 0);  // a second session does not start it again
}
