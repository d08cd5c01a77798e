// The upgrade run in a child process and stopped after each of its steps (a failure, and once
// SIGKILL), then run again: it ends as an uninterrupted run, the old files stay byte for byte,
// and the service that was installed before is installed again.
#include <gtest/gtest.h>

#include "tables/tests/UpgradeFixture.h"

using namespace upgrade_test;

namespace {

// Path of the child program that RunChild starts with the installation's program, its settings
// file, the old and group versions and, optionally, a step to stop after.
const std::string kChild = UPGRADE_CHILD;

// What an upgrade leaves behind, with the root's path taken out.
struct EndState {
    std::string versions, settings, table, programVersionFile, password, image;
    int installed = 0, running = 0;
    bool newStarted = false, oldServiceRuns = false, oldProgramRuns = false;

    // Every field takes part in the comparison, so a rerun must match the uninterrupted run in the
    // files, the service registration and the running processes alike.
    bool operator==(const EndState&) const = default;
};

// Shown when a comparison fails; the table appears only as its byte count.
std::ostream& operator<<(std::ostream& os, const EndState& s) {
    return os << "versions:\n"
              << s.versions << "settings:\n"
              << s.settings << "table bytes " << s.table.size() << "\nprogram version file "
              << s.programVersionFile << "\npassword " << s.password << "\nimage " << s.image
              << " installed " << s.installed << " running " << s.running << " started "
              << s.newStarted << " old service " << s.oldServiceRuns << " old program "
              << s.oldProgramRuns;
}

class UpgradeInterrupt : public ::testing::Test {
  protected:
    // One old installation V802 (standing for V352) with its service running and its
    // management program open, a clear-text password and the version kept in the program folder.
    struct Case {
        testing_support::TestRoot root;
        // root is declared before inst, so inst gets the root's path when built and is destroyed
        // first, which ends the service before the root goes away.
        Installation inst{root.Path(), "V802", "V352", "V902"};
        std::string oldSettings, oldTable;

        Case() {
            inst.WriteOldDataFiles();
            // Leaves the program folder's file as the only record of the old version; the
            // reference run expects that file gone and its version moved to "Last".
            std::filesystem::remove(inst.versionFile);
            WriteTextFile(inst.programVersionFile, "[Version]\nCurrent=V802\n");
            // Replaces the settings written just above with an account and a clear-text password,
            // which the upgrade must move out of the settings into the stored password.
            WriteTextFile(inst.data + "/TaldoDownloadV802.INI",
                          "[Allgemein]\nPollingZyklusProTerminalSek=7\n[Service]\nSystemAccount="
                          "0\nAccountName=svc\nAccountPassword=geheim\n");
            // Taken before any upgrade runs, so ExpectOldFilesAsTheyWere can compare byte for byte
            // after a stopped run and after its rerun.
            oldSettings = ReadTextFile(inst.data + "/TaldoDownloadV802.INI");
            oldTable = ReadTextFile(inst.data + "/TaldoTerminalsV802.TAB");
            inst.InstallOldService(false, "svc");
            inst.StartOldProgram();
            PlaceProgram(inst.NewServiceProgram());
        }

        // Runs the upgrade in a child; the exit code.
        int RunChild(const std::string& stop = "") {
            testing_support::ProgramProcess child;
            std::vector<std::string> argv{kChild, inst.program, inst.settings, "V802", "V352"};
            if (!stop.empty()) argv.push_back(stop);
            child.Start(argv, root.Path() + "/child");
            const int code = child.Wait(60);
            // Kept so that failed assertions can show what the child reported.
            errors = child.Errors();
            return code;
        }

        EndState State() {
            EndState s;
            auto relative = [&](std::string text) {
                // Replaces every occurrence of the root's path, not just the first.
                for (size_t at; (at = text.find(root.Path())) != std::string::npos;)
                    text.replace(at, root.Path().size(), "<root>");
                return text;
            };
            s.versions = FileOrNone(inst.versionFile);
            s.settings = FileOrNone(inst.settings);
            s.table = FileOrNone(inst.data + "/TaldoTerminalsV902.TAB");
            s.programVersionFile = FileOrNone(inst.programVersionFile);
            AnsiString password;
            s.password = ReadAccountPassword(password) ? password : "<none>";
            AnsiString image;
            s.installed = IsServiceInstalled(kService, nullptr, &image, &s.running, nullptr);
            s.image = relative(image);
            s.newStarted = std::filesystem::exists(inst.Started("V902"));
            s.oldServiceRuns = Runs(inst.OldServiceProgram());
            s.oldProgramRuns = Runs(inst.OldProgram());
            return s;
        }

        void ExpectOldFilesAsTheyWere() {
            EXPECT_EQ(ReadTextFile(inst.data + "/TaldoDownloadV802.INI"), oldSettings);
            EXPECT_EQ(ReadTextFile(inst.data + "/TaldoTerminalsV802.TAB"), oldTable);
        }

        std::string errors;
    };
};

TEST_F(UpgradeInterrupt, StoppedAfterAnyStepEndsAsAnUninterruptedRun) {
    EndState reference;
    {
        Case c;
        ASSERT_EQ(c.RunChild(), 0) << c.errors;
        reference = c.State();
        c.ExpectOldFilesAsTheyWere();
    }
    // The uninterrupted run sets the target: the new service is installed from its new folder and
    // started, the password is stored outside the settings, and the program folder's version file
    // is gone.
    EXPECT_EQ(reference.installed, 1);
    EXPECT_EQ(reference.running, 1);
    EXPECT_EQ(reference.image, "<root>/opt/Service/TaldoDownloadServV902");
    EXPECT_TRUE(reference.newStarted);
    EXPECT_EQ(reference.password, "geheim");
    EXPECT_EQ(reference.settings.find("geheim"), std::string::npos);
    EXPECT_EQ(reference.programVersionFile, "<none>");
    EXPECT_EQ(reference.versions, "[Version]\nLast=V802\nCurrent=V902\n");

    const std::string stops[] = {
        "/FAIL=reinstall decided", "/FAIL=service removed",      "/FAIL=programs ended",
        "/FAIL=settings imported", "/FAIL=table migrated",       "/FAIL=version recorded",
        "/FAIL=service installed", "/FAIL=version file removed", "/KILL=programs ended",
        "/KILL=version recorded",
    };
    for (const std::string& stop : stops) {
        SCOPED_TRACE(stop);
        Case c;
        const int first = c.RunChild(stop);
        // A prefix test. A killed child is expected to report 128 plus the signal number; a step
        // told to fail makes the child exit with 1.
        if (stop.rfind("/KILL", 0) == 0)
            EXPECT_EQ(first, 128 + SIGKILL) << c.errors;
        else
            EXPECT_EQ(first, 1) << c.errors;
        c.ExpectOldFilesAsTheyWere();
        // The rerun without a stop must succeed and reach exactly the reference state, whatever
        // step the first run stopped after.
        ASSERT_EQ(c.RunChild(), 0) << c.errors;
        EXPECT_EQ(c.State(), reference);
        c.ExpectOldFilesAsTheyWere();
        KillService();
    }
}

}  // namespace
