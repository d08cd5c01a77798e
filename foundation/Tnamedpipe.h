// One end of a named pipe in message mode: AF_UNIX SOCK_SEQPACKET sockets in the run folder,
// message boundaries kept. No operation waits longer than 1000 ms. Every failure is an exception
// whose message begins with the name of the failed operation.
//
// A server instance is the socket "<name>.<n>" (n = 1, 2) in platform::RunFolder(), held by a
// flock on "<name>.<n>.lock"; at most 2 instances exist. An instance serves one client at a time
// and stops listening while it does. The server admits a client with the byte 1 and refuses a
// peer whose user id it does not expect with the byte 0; the client constructor waits for it.
#pragma once

#include <sys/types.h>

#include <vector>

#include "platform/Text.h"

// Who may connect to a server end (in place of the pipe's security attributes).
struct TPipeSecurity {
    std::vector<uid_t> AllowedUids;
};

class TNamedPipe {
  public:
    // server non-zero: creates a server instance, else connects as a client. attributes NULL:
    // the server admits its own effective user id and root.
    TNamedPipe(const AnsiString& name, int server, const TPipeSecurity* attributes);
    ~TNamedPipe();
    TNamedPipe(const TNamedPipe&) = delete;
    TNamedPipe& operator=(const TNamedPipe&) = delete;

    void Close();
    // Server end: true when a client is connected; false after 1000 ms without one, after a
    // refused peer, or after a client that had already gone.
    bool Connect();
    // One message into buffer; 0 when none arrived within 1000 ms. A message longer than size
    // is consumed and fails the read with error 234.
    int Read(void* buffer, int size);
    // One message; raises 50001 when it could not be sent within 1000 ms.
    void Write(const void* buffer, unsigned length);
    void Write(const AnsiString& text);

    [[noreturn]] void ThrowWin32ErrorEx();

  private:
    AnsiString InstancePath(int instance) const;
    void CreateServer();
    void OpenClient();
    void Listen();
    void StopListening();
    void Disconnect();

    AnsiString name_;
    AnsiString fullName_;
    int server_ = 0;
    std::vector<uid_t> allowed_;
    int instance_ = 0;   // server: 1 or 2
    int lockFd_ = -1;    // server: flock of the instance
    int listenFd_ = -1;  // server: listening while no client is connected
    int fd_ = -1;        // the connected socket
};
