#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <string>

#include "foundation/ExceptionEx.h"
#include "foundation/MessageBoxes.h"
#include "foundation/Tnamedpipe.h"
#include "platform/WinError.h"
#include "testing/TestRoot.h"

namespace {

const char* const kName = "TaldoDownloadPipe";

// The error code and message of what f raises.
template <class F>
std::pair<unsigned long, AnsiString> Failure(F f) {
    try {
        f();
    } catch (const EWin32Error& e) {
        return {e.ErrorCode, e.Message};
    } catch (const Exception& e) {
        return {0, e.Message};
    }
    return {0, "no error"};
}

class NamedPipe : public ::testing::Test {
  protected:
    testing_support::TestRoot root;
};

TEST_F(NamedPipe, KeepsMessageBoundaries) {
    TNamedPipe server(kName, 1, nullptr);
    auto connected = std::async(std::launch::async, [&] { return server.Connect(); });
    TNamedPipe client(kName, 0, nullptr);
    ASSERT_TRUE(connected.get());

    client.Write(AnsiString("A#live"));
    client.Write(AnsiString("B"));
    char buffer[1000];
    EXPECT_EQ(server.Read(buffer, sizeof(buffer)), 6);
    EXPECT_EQ(std::string(buffer, 6), "A#live");
    EXPECT_EQ(server.Read(buffer, sizeof(buffer)), 1);
    EXPECT_EQ(buffer[0], 'B');

    // A message longer than the buffer fails the read and is not cut silently; the next
    // message still arrives whole.
    client.Write(std::string(1001, 'x'));
    client.Write(AnsiString("C#ok"));
    auto [code, message] = Failure([&] { server.Read(buffer, sizeof(buffer)); });
    EXPECT_EQ(code, static_cast<unsigned long>(ERROR_MORE_DATA));
    EXPECT_EQ(message, "PipeRead " + SystemMessage(ERROR_MORE_DATA));
    EXPECT_EQ(server.Read(buffer, sizeof(buffer)), 4);
    EXPECT_EQ(server.Connect(), true);

    // The client goes: the read fails, Connect disconnects once and listens again.
    client.Close();
    auto [readCode, readMessage] = Failure([&] { server.Read(buffer, sizeof(buffer)); });
    EXPECT_EQ(readCode, static_cast<unsigned long>(ERROR_BROKEN_PIPE)) << readMessage;
    EXPECT_FALSE(server.Connect());
    auto again = std::async(std::launch::async, [&] { return server.Connect(); });
    TNamedPipe second(kName, 0, nullptr);
    ASSERT_TRUE(again.get());
    second.Write(AnsiString("D"));
    EXPECT_EQ(server.Read(buffer, sizeof(buffer)), 1);
}

TEST_F(NamedPipe, WaitsAtMostOneSecondWithoutPeer) {
    TNamedPipe server(kName, 1, nullptr);
    EXPECT_FALSE(server.Connect());

    auto connected = std::async(std::launch::async, [&] { return server.Connect(); });
    TNamedPipe client(kName, 0, nullptr);
    ASSERT_TRUE(connected.get());
    char buffer[16];
    EXPECT_EQ(server.Read(buffer, sizeof(buffer)), 0);

    // A reader that does not read: the writer gives up after 1000 ms instead of blocking.
    AnsiString message = "no error";
    for (int i = 0; i < 100000 && message == "no error"; ++i)
        message = Failure([&] { client.Write(std::string(900, 'x')); }).second;
    EXPECT_EQ(
        message,
        "PipeWrite Es konnten nicht alle Zeichen in Pipe 'TaldoDownloadPipe' geschrieben werden");
}

TEST_F(NamedPipe, RefusesConstructionFailures) {
    auto [noServer, noServerText] = Failure([] { TNamedPipe client(kName, 0, nullptr); });
    EXPECT_EQ(noServer, static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(noServerText, "PipeConstructor " + SystemMessage(ERROR_FILE_NOT_FOUND));

    TNamedPipe first(kName, 1, nullptr);
    TNamedPipe second(kName, 1, nullptr);
    auto [third, thirdText] = Failure([] { TNamedPipe server(kName, 1, nullptr); });
    EXPECT_EQ(third, static_cast<unsigned long>(ERROR_PIPE_BUSY));
    EXPECT_EQ(thirdText, "PipeConstructor CreateNamedPipe " + SystemMessage(ERROR_PIPE_BUSY));

    // Both instances listen but none takes the client: it gives up after the 1000 ms.
    auto [busy, busyText] = Failure([] { TNamedPipe client(kName, 0, nullptr); });
    EXPECT_EQ(busy, static_cast<unsigned long>(ERROR_SEM_TIMEOUT)) << busyText;
}

TEST_F(NamedPipe, AdmitsOnlyTheExpectedUser) {
    TPipeSecurity others{{geteuid() + 4711}};
    TNamedPipe server(kName, 1, &others);
    auto connected = std::async(std::launch::async, [&] { return server.Connect(); });
    auto [code, message] = Failure([] { TNamedPipe client(kName, 0, nullptr); });
    EXPECT_FALSE(connected.get());
    EXPECT_EQ(code, static_cast<unsigned long>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(message, "PipeConstructor " + SystemMessage(ERROR_ACCESS_DENIED));
}

}  // namespace
