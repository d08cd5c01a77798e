// One instance per root: the first holds the lock and hears the second's request to come to the
// front; the files lie in the run folder of the programs' group, for owner and group only; an
// instance that ended leaves its place to the next one, also with its socket left behind.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/FileSystem.h"
#include "platform/Locations.h"
#include "platform/Posix.h"
#include "platform/RegistryStore.h"
#include "platform/SharedFile.h"
#include "platform/SingleInstance.h"
#include "testing/TestRoot.h"

using platform::SingleInstance;

namespace {

struct stat StatOf(const AnsiString& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// A caller that connects and sends a byte of its own.
void Send(const AnsiString& socketPath, char byte) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, socketPath.c_str());
    platform::UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::send(s.Get(), &byte, 1, 0), 1);
}

}  // namespace

TEST(SingleInstance, TheSecondFindsTheFirstAndAsksItToTheFront) {
    testing_support::TestRoot root;
    auto first = std::make_unique<SingleInstance>("17.08.2006-TaldoDownlaod");
    ASSERT_TRUE(first->Acquire());
    EXPECT_GE(first->ListenerFd(), 0);
    EXPECT_FALSE(first->TakeRequests());  // nobody asked yet

    const struct stat folder = StatOf(platform::RunFolder());
    EXPECT_EQ(folder.st_mode & 07777, 02775u);
    EXPECT_EQ(folder.st_gid, platform::RegistryGroupId());
    EXPECT_EQ(StatOf(first->LockPath()).st_mode & 07777, 0660u);
    EXPECT_TRUE(S_ISSOCK(StatOf(first->SocketPath()).st_mode));
    EXPECT_EQ(StatOf(first->SocketPath()).st_mode & 07777, 0660u);
    EXPECT_EQ(first->LockPath(), root / "run/taldo/17.08.2006-TaldoDownlaod.lock");

    SingleInstance second("17.08.2006-TaldoDownlaod");
    EXPECT_FALSE(second.Acquire());
    EXPECT_FALSE(second.Acquired());
    EXPECT_EQ(second.ListenerFd(), -1);
    EXPECT_TRUE(second.AskRunningToComeToFront());
    EXPECT_TRUE(first->TakeRequests());
    EXPECT_FALSE(first->TakeRequests());

    // A connection that asks for something else is no request.
    Send(first->SocketPath(), 'x');
    EXPECT_FALSE(first->TakeRequests());

    // Another name is another program.
    SingleInstance other("Other");
    EXPECT_TRUE(other.Acquire());

    first.reset();
    EXPECT_FALSE(platform::PathExists(second.SocketPath()));
    EXPECT_FALSE(second.AskRunningToComeToFront());  // nobody runs
    EXPECT_TRUE(second.Acquire());
}

// An instance killed without its end leaves its socket: the next one takes the place.
TEST(SingleInstance, ASocketLeftBehindIsReplaced) {
    testing_support::TestRoot root;
    SingleInstance probe("P");
    platform::MakeRunFolder();
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, probe.SocketPath().c_str());
        platform::UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::bind(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    EXPECT_FALSE(probe.AskRunningToComeToFront());
    ASSERT_TRUE(probe.Acquire());
    SingleInstance next("P");
    EXPECT_FALSE(next.Acquire());
    EXPECT_TRUE(next.AskRunningToComeToFront());
    EXPECT_TRUE(probe.TakeRequests());
}
