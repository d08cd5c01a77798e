#include <gtest/gtest.h>

#include <filesystem>

#include "platform/MountTable.h"
#include "testing/TestRoot.h"

namespace {

TEST(MountTable, ReadsTheKernelsForm) {
    const auto entries = platform::ParseMountInfo(
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "61 28 8:17 / /media/op/MY\\040STICK rw,nosuid shared:33 master:1 - vfat /dev/sdb1 rw\n"
        "62 28 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
        "broken line\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].MountPoint, "/");
    EXPECT_EQ(entries[1].MountPoint, "/media/op/MY STICK");
    EXPECT_EQ(entries[1].FileSystemType, "vfat");
    EXPECT_EQ(entries[1].Device, "/dev/sdb1");
    EXPECT_EQ(entries[2].FileSystemType, "iso9660");
    // The system's table has the root at least.
    platform::MountEntry root;
    EXPECT_TRUE(platform::FindMount("/", root));
}

TEST(MountTable, AFolderIsFoundAsGivenOrAsItsRealPath) {
    testing_support::TestRoot root;
    const std::string stick = root / "media/STICK";
    std::filesystem::create_directories(stick);
    std::filesystem::create_directory_symlink(stick, root / "link");
    platform::ScriptedMountTable mounts;
    mounts.Add(stick, "ext4", "/dev/sdz1");
    mounts.Add(stick + "/", "vfat", "/dev/sdz2");  // mounted over the first
    platform::MountEntry entry;
    for (const std::string& folder : {stick, stick + "//", root / "link"}) {
        ASSERT_TRUE(platform::FindMount(folder, entry)) << folder;
        EXPECT_EQ(entry.Device, "/dev/sdz2");
    }
    EXPECT_FALSE(platform::FindMount(stick + "/sub", entry));
    EXPECT_FALSE(platform::FindMount(root.Path(), entry));
}

}  // namespace
