// A write on a COM line returns only after the bytes have left the line: the line is drained
// (tcdrain) after every write. The program's own tcdrain records the calls and passes them on.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "link/ASYN.h"
#include "link/tests/LinkTestSupport.h"
#include "testing/TestRoot.h"

namespace {

std::mutex drainsMutex;
std::vector<int> drained;  // the descriptors

}  // namespace

extern "C" int tcdrain(int fd) {
    using Real = int (*)(int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcdrain"));
    {
        std::lock_guard lock(drainsMutex);
        drained.push_back(fd);
    }
    return real(fd);
}

TEST(ComWrite, DrainsTheLineAfterWriting) {
    testing_support::TestRoot root;
    std::filesystem::create_directories(root / "dev");
    link_test::Pty pty(root / "dev/ttyS0");
    TKommConnection conn;
    ASSERT_TRUE(KommOpenCom(conn, 1, 115200, 3));
    ASSERT_TRUE(KommWrite(conn, "abcdef", 6, 0));
    {
        std::lock_guard lock(drainsMutex);
        EXPECT_EQ(drained, std::vector<int>{conn.Port.Handle});
    }
    char bytes[6];
    ASSERT_EQ(read(pty.Master(), bytes, 6), 6);
    EXPECT_EQ(std::string(bytes, 6), "abcdef");
    EXPECT_TRUE(KommClose(conn, 0));
}
