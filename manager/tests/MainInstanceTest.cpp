// One instance per root, as two processes of the program's start (manager_ManagerChild): the
// second start shows one box with the program's caption and text, brings the first window to
// the front and ends without a window; also when it runs as another account of the programs'
// group.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Locations.h"
#include "platform/RegistryStore.h"
#include "testing/Processes.h"
#include "testing/TestRoot.h"

using testing_support::ProgramProcess;
using testing_support::WaitUntil;

namespace {

constexpr const char* kBox =
    "BOX\tTaldo Downloader - Programm starten\tTaldo Downloader - Das Programm läuft bereits !";

std::string Child() {
    return platform::JoinPath(platform::ProgramFolder(), "manager_ManagerChild");
}
std::string Program() {
    return platform::JoinPath(platform::ProgramFolder(), "TaldoDownloadV353");
}

// Whether every folder above path lets other accounts pass.
bool OthersReach(const std::string& path) {
    for (auto p = std::filesystem::path(path).parent_path(); p != p.root_path();
         p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    }
    return true;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class MainInstance : public ::testing::Test {
  protected:
    // A German user: the program speaks its built-in language.
    const std::vector<std::string> environment{"LC_ALL=de_DE.UTF-8"};

    // Starts the first instance with its window hidden (as in the tray) and waits until it is up.
    void StartFirst() {
        first.Start({Child(), "--as", Program(), "--hide"}, root / "first", environment);
        ASSERT_TRUE(WaitUntil([&] { return Count(first.Output(), "READY") == 1; }))
            << first.Output() << first.Errors();
    }
    // The second start: one box, no window, a quiet end; the first window shown again.
    void ExpectSecondEndsAndFirstComesToTheFront(ProgramProcess& second) {
        EXPECT_EQ(second.Wait(), 0) << second.Errors();
        EXPECT_EQ(Count(second.Output(), "BOX"), 1u) << second.Output();
        EXPECT_EQ(Count(second.Output(), kBox), 1u) << second.Output();
        EXPECT_EQ(Count(second.Output(), "READY"), 0u);
        EXPECT_TRUE(WaitUntil([&] { return Count(first.Output(), "FRONT") == 1; }))
            << first.Output() << first.Errors();
        EXPECT_EQ(Count(first.Output(), "BOX"), 0u) << first.Output();
    }

    testing_support::TestRoot root;
    ProgramProcess first;
};

}  // namespace

TEST_F(MainInstance, ASecondStartShowsItsBoxBringsTheFirstToTheFrontAndEnds) {
    StartFirst();
    ProgramProcess second;
    second.Start({Child(), "--as", Program()}, root / "second", environment);
    ExpectSecondEndsAndFirstComesToTheFront(second);
}

TEST_F(MainInstance, ASecondStartOfAnotherAccountOfTheGroupFindsTheFirst) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a program as another account needs root";
    if (!OthersReach(root.Path()) || !OthersReach(Child()))
        GTEST_SKIP() << "another account cannot reach " << root.Path() << " or " << Child();
    StartFirst();
    // The other account: a member of the programs' group, with its own home and a root it may
    // enter.
    const unsigned other = 65534;
    const std::string home = root / "other-home";
    std::filesystem::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), other, other), 0);
    ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((root / "tmp").c_str(), 01777), 0);
    ProgramProcess second;
    second.Start(
        {"/usr/bin/setpriv", "--reuid=" + std::to_string(other), "--regid=" + std::to_string(other),
         "--groups=" + std::to_string(platform::RegistryGroupId()), "--", Child(), "--as",
         Program()},
        root / "second", {"LC_ALL=de_DE.UTF-8", "XDG_CONFIG_HOME=" + home, "HOME=" + home});
    ExpectSecondEndsAndFirstComesToTheFront(second);
}
