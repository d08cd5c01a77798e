#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/Autostart.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Locations.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

using testing_support::RaisedCode;
using testing_support::ReadTextFile;
using testing_support::TestRoot;

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets the umask for the scope.
struct Umask {
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

}  // namespace

TEST(Autostart, ExecQuotesTheProgramWithTheEscapesOfADesktopEntry) {
    TestRoot root;
    // Inside the quotes '"', '`', '$' and '\' get a backslash and '%' is doubled; then every
    // backslash of the value is escaped once more.
    EXPECT_EQ(platform::AutostartExec("A", "/opt/My Prog/run", false), "\"/opt/My Prog/run\"");
    EXPECT_EQ(platform::AutostartExec("A", "/o/a\"b`c$d\\e%f", false),
              "\"/o/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f\"");
    const std::string entry = root.Path() + "/etc/xdg/autostart/A.once.desktop";
    EXPECT_EQ(platform::AutostartExec("A", "/p/x", true),
              "/bin/sh -c \"rm -- \\\\\"\\\\$0\\\\\" 2>/dev/null && exec \\\\\"\\\\$1\\\\\"\" \"" +
                  entry + "\" \"/p/x\"");
}

TEST(Autostart, EntriesAreWholeAndOnlyTheirWriterMayChangeThem) {
    TestRoot root;
    Umask open(0);
    AnsiString exec;
    EXPECT_FALSE(platform::ReadAutostartExec("Prog#Autostart", false, exec));  // no folder

    platform::WriteAutostartEntry("Prog#Autostart", "/usr/bin/prog", false);
    const std::string file = platform::AutostartFolder() + "/Prog#Autostart.desktop";
    EXPECT_EQ(ReadTextFile(file),
              "[Desktop Entry]\nType=Application\nName=Prog#Autostart\nExec=\"/usr/bin/prog\"\n");
    EXPECT_EQ(ModeOf(file), 0644u);
    for (const std::string& folder : {root / "etc", root / "etc/xdg", root / "etc/xdg/autostart"})
        EXPECT_EQ(ModeOf(folder), 0755u) << folder;
    ASSERT_TRUE(platform::ReadAutostartExec("Prog#Autostart", false, exec));
    EXPECT_EQ(exec, "\"/usr/bin/prog\"");
    EXPECT_FALSE(platform::ReadAutostartExec("Prog#Autostart", true, exec));

    // A replaced entry gets the entry mode again.
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    platform::WriteAutostartEntry("Prog#Autostart", "/usr/bin/other", false);
    EXPECT_EQ(ModeOf(file), 0644u);

    platform::RemoveAutostartEntry("Prog#Autostart", false);
    EXPECT_FALSE(platform::ReadAutostartExec("Prog#Autostart", false, exec));
    platform::RemoveAutostartEntry("Prog#Autostart", false);  // gone already: no error
}

TEST(Autostart, BadNamesAreRefusedBeforeAnythingIsMade) {
    TestRoot root;
    for (const char* name : {"", ".", "..", "a/b", "../x", "a\nb", "a\tb", "a\x7f"}) {
        EXPECT_FALSE(platform::ValidAutostartName(name)) << name;
        EXPECT_EQ(RaisedCode([&] { platform::WriteAutostartEntry(name, "/bin/true", false); }),
                  123u)
            << name;
    }
    EXPECT_FALSE(platform::FolderExists(platform::AutostartFolder()));
    EXPECT_TRUE(platform::ValidAutostartName(".hidden#Autostart"));
    EXPECT_TRUE(platform::ValidAutostartName("Größe #Autostart"));
}
