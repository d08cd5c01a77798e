// The terminal link: the state of one line to a download terminal (COM line, USB serial line,
// TCP), its byte transport, the frames of the terminal protocol and the terminal commands.
// Every operation leaves a status code in the connection (0 = no error, text: string
// 30000 + code) and returns true when it is 0; the few failures that must carry a text raise
// EKommunikation (each function says so).
// Threads: a connection belongs to the thread that embeds it. Another thread only stores
// AbortRequest and calls KommAbort; the running exchange then ends with status 16 or 49.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "foundation/ExceptionEx.h"
#include "foundation/MutexSem.h"
#include "foundation/TAPIComm.h"
#include "foundation/TVerbindungsArt.h"
#include "link/KommChecksum.h"
#include "link/TcpMessage.h"
#include "platform/AbortEvent.h"
#include "platform/DateTime.h"
#include "platform/ReadBuffer.h"
#include "platform/SerialLine.h"
#include "platform/Text.h"
#include "platform/WinSocket.h"

class TFormEx;
class TThreadEx;
class TKommConnection;

// Status codes (KommStatus) that the link sets.
enum : int32_t {
    KommOk = 0,
    KommNoHardware = 1,
    KommWriteError = 2,
    KommOverflow = 3,
    KommTooManyNoStx = 5,
    KommIncomplete = 6,
    KommTooFewNoStx = 7,
    KommReadError = 8,
    KommWrongDevice = 9,
    KommWrongCommand = 10,
    KommWrongChecksum = 12,
    KommUnknownError = 13,
    KommResetError = 14,
    KommUserAbort = 16,
    KommComNotOpened = 17,
    KommComNotClosed = 18,
    KommIsAlive = 19,
    KommRefused = 20,
    KommBufferTooSmall = 21,
    KommTimeoutsError = 25,
    KommBadLength = 29,
    KommBadParameter = 38,
    KommUnknownKind = 47,
    KommInterrupted = 49,
    KommSocketBroken = 50,
    KommSocketNotOpened = 51,
    KommNoTransferData = 52,
    KommBusy = 54,
    KommUsbNotConnected = 61,
    KommWrongMessageId = 62,
    KommUsbNotInstalled = 66,
    KommProtocolNotSupported = 67,
};

// Values of the abort request.
enum : uint32_t { KommAbortNone = 0, KommAbortStop = 1, KommAbortProgram = 4 };

// The serial part of a connection. COM n is DevFolder()/ttyS<n-1>. Reads and writes are
// synchronous with the Windows time-out rules; each primitive returns the result flag (1 =
// success) and leaves the failing call's Windows error in LastError.
class TKommComPort {
  public:
    int32_t Result = 0;
    int32_t Port = 0;
    int32_t Baud = 0;
    int32_t Format = 0;
    uint32_t LineErrors = 0;
    uint32_t LastError = 0;
    int Handle = -1;  // file descriptor, -1 when closed
    DCB Dcb{};
    COMMTIMEOUTS Timeouts{};
    uint32_t BytesWritten = 0;
    uint32_t BytesRead = 0;
    uint64_t TotalRead = 0;
    uint64_t TotalWritten = 0;
    std::atomic<uint32_t> AbortFlag{0};
    int32_t LastWriteTime = 0;  // seconds since 1970-01-01
    int AbortEvent = -1;        // the connection's abort event, watched by every read

    int ComOpen(int port, int baud, int format);
    // Opens a device file (a USB line) as the serial line; port is kept as given.
    int ComOpenDevice(const AnsiString& device, int port, int baud, int format);
    int ComSetTimeouts(int read, int write, int interval);
    int ComPurge();
    int ComClose();
    // One byte into *c; BytesRead tells whether one came (0: the read time-out passed).
    int ComReadByte(char* c);
    // Writes, then waits until the bytes have left the line; 1 only when every byte was written.
    int ComWrite(const char* data, unsigned count);

    // The bytes that have arrived and are not yet taken, waiting by the read time-outs when
    // there are none (none: the time passed, or Result 0 when the read failed).
    std::span<const uint8_t> ComReceive();
    // Takes n of the bytes that ComReceive showed.
    void ComTake(size_t n);

    // Closes a handle that is still open and clears the fields (the abort event stays).
    void Clear();

  private:
    platform::ReadBuffer buffer_;
};

// The modem line of connection kind 1 (never opened here).
class TKommLine : public TAPILine {};

// The outgoing socket of kinds 2 and 5. It owns the connection's stream while connected.
class TKommClientSocket {
  public:
    TKommClientSocket(TKommConnection* conn, TFormEx* owner);
    ~TKommClientSocket();
    TKommClientSocket(const TKommClientSocket&) = delete;
    TKommClientSocket& operator=(const TKommClientSocket&) = delete;

    // Connects within timeoutMs (raises ESocketError) and creates the connection's stream.
    void Connect(const AnsiString& host, int port, int timeoutMs);
    void Disconnect();
    bool Active() const { return socket_ >= 0; }
    TFormEx* Owner() const { return owner_; }

  private:
    TKommConnection* conn_;
    TFormEx* owner_;
    int socket_ = -1;
};

// The state of one line. Embedded by value in the thread that serves the terminal; other
// threads only store AbortRequest and call KommAbort.
class TKommConnection {
  public:
    TKommConnection();
    // Closes what is still open.
    ~TKommConnection();
    TKommConnection(const TKommConnection&) = delete;
    TKommConnection& operator=(const TKommConnection&) = delete;

    // Chosen by the open routine; it selects the line's table of operations.
    std::atomic<TVerbindungsArt> Kind{vaComDirect};
    TKommComPort Port;
    int32_t Status = 0;
    std::atomic<uint32_t> AbortRequest{0};
    uint32_t BytesRead = 0;
    int32_t BytesWritten = 0;
    TKommLine* Line = nullptr;
    TKommClientSocket* ClientSocket = nullptr;
    TWinSocketStream* Stream = nullptr;
    uint32_t Open = 0;
    int32_t FrameVariant = 0;
    uint8_t SequenceCounter = 0;
    TServerClientWinSocket* AcceptedSocket = nullptr;  // kind 8, not owned
    // Set by the owner, called on its thread before each frame exchange (the loader waits
    // there while it is paused); kept when the line is opened or closed.
    std::function<void()> BeforeExchange;

    // The eventfd that KommAbort signals; every wait of the line watches it.
    int AbortEvent() const { return abortEvent_.Fd(); }
    void SignalAbort() { abortEvent_.Signal(); }
    void ResetAbort() { abortEvent_.Reset(); }

  private:
    platform::AbortEvent abortEvent_;
};

// A failed link step: the caller's message, the status code and the line's Windows error; the
// extended text holds the status text, the system message of the error and a detail.
class EKommunikation : public ExceptionEx {
  public:
    EKommunikation(AnsiString message, int windowsError, int status);
    EKommunikation(AnsiString message, const TKommConnection& conn);
    EKommunikation(AnsiString message, AnsiString detail, const TKommConnection& conn);
    // A caught exception turned into a link error: status 13, detail = its message.
    EKommunikation(AnsiString message, AnsiString detail);

    int32_t Status;
    int32_t WindowsError;
};

// The text of a status code (string 30000 + code; empty when there is none).
AnsiString KommStatusText(int status);

// Serialises the creation and deletion of client sockets (1000 ms).
extern TMutexSem KommMutex;

// ---- Opening and the byte transport ----------------------------------------------------------

bool KommOpenCom(TKommConnection& conn, int port, int baud, int format);
bool KommOpenUsb(TKommConnection& conn, uint16_t vendorId, uint16_t productId,
                 const AnsiString& serial, int baud, int format);
// Raises EKommunikation (status 51) on failure; an abort request 1 gives status 16 instead.
bool KommOpenSocket(TKommConnection& conn, const AnsiString& host, int port, TFormEx* owner,
                    int noLock);
// The connection a server accepted (kind 8); the socket stays the caller's.
bool KommOpenAcceptedSocket(TKommConnection& conn, TServerClientWinSocket* socket);
bool KommClose(TKommConnection& conn, int noLock);
bool KommWrite(TKommConnection& conn, const char* data, unsigned count, int tag);
// At most one byte; conn.BytesRead tells whether one came. A read time-out is no error.
char KommReadByte(TKommConnection& conn);
// Discards what is pending on the line. A TCP line that fails raises EKommunikation (30014,
// status 14), unless an abort is requested: then the abort's status (16 or 49) without one.
bool KommReset(TKommConnection& conn);
bool KommSetTimeouts(TKommConnection& conn, int readMs, int writeMs);
bool KommGetTimeouts(TKommConnection& conn, int* readMs, int* writeMs);
// From another thread: ends a transfer in progress.
void KommAbort(TKommConnection& conn);

// ---- Frames ------------------------------------------------------------------------------------

constexpr int KommMaxShortPayload = 243;
constexpr int KommMaxLongPayload = 1441;
constexpr int KommFrameBufferSize = 1450;

bool KommSendFrame(TKommConnection& conn, uint8_t command, const void* payload, uint16_t length);
bool KommReceiveFrame(TKommConnection& conn, uint8_t* buffer, uint16_t size);
bool KommExchange(TKommConnection& conn, uint8_t command, const void* payload, int length,
                  uint8_t* reply, int replySize);
bool KommExchangeRetry(TKommConnection& conn, int command, const void* payload, int length,
                       uint8_t* reply, int replySize, int retries);

// Accessors of a complete received frame (long when byte 2 is 0xFF).
int KommFramePayloadLength(const uint8_t* frame);
const uint8_t* KommFramePayload(const uint8_t* frame);
uint8_t KommFrameCommand(const uint8_t* frame);
uint8_t KommFrameSequence(const uint8_t* frame);
uint16_t KommFrameReceivedChecksum(const uint8_t* frame);
uint16_t KommFrameComputedChecksum(const uint8_t* frame);
int KommFrameLength(const uint8_t* frame);

// ---- Terminal commands -------------------------------------------------------------------------

#pragma pack(push, 1)
// Request of commands 7, 15 and 41 (little-endian).
struct KommReadRequest {
    uint32_t Offset;
    uint16_t Maximum;
    uint16_t NameLength;  // with the terminator
    uint8_t Name[KommMaxLongPayload - 8];
};
// Reply of the directory commands 11, 13, 37 and 39.
struct KommDirEntry {
    uint32_t Size;
    uint32_t Flag;
    uint32_t Time;  // seconds since 1970-01-01
    uint16_t NameLength;
    uint8_t Name[256];
};
// Request of command 19: name (with its NUL), then the data.
struct KommUploadBlock {
    uint16_t NameLength;
    uint32_t Offset;
    uint16_t Length;
    uint8_t Data[KommMaxLongPayload - 8];
};
#pragma pack(pop)
static_assert(sizeof(KommReadRequest) == KommMaxLongPayload);
static_assert(sizeof(KommDirEntry) == 270);
static_assert(sizeof(KommUploadBlock) == KommMaxLongPayload);

// Called with the new percentage whenever it changes.
using KommProgressProc = void (*)(int percent, TThreadEx* thread);

bool KommSetClock(TKommConnection& conn);
bool KommIdentify(TKommConnection& conn, AnsiString* identity, uint16_t* version);
// The directory entry's bytes into entry (size bytes); found 0 when the list is exhausted.
bool KommFindFirst(TKommConnection& conn, char* entry, unsigned size, int* found, int wide);
bool KommFindNext(TKommConnection& conn, char* entry, unsigned size, int* found, int wide);
// maximum: the size of reply in bytes, count word included.
bool KommReadBlock(TKommConnection& conn, KommReadRequest* request, uint16_t* reply,
                   uint16_t maximum, int sized, int wide);
// Fetches the terminal file name (a terminal path such as "/NutProtocol.TXT") into
// folder/<last component of name>; a last component that is empty, "." or ".." or holds "\" or
// a control character is refused before anything is asked or written. A name that came from the
// terminal (a directory entry) must pass KommValidFileName first. Raises on any failure; a file
// begun stays as far as it came.
bool KommDownloadFile(TKommConnection& conn, const WideString& name, unsigned size,
                      const AnsiString& folder, KommProgressProc progress, TThreadEx* thread,
                      int sized, int wide);
bool KommDownloadFileSized(TKommConnection& conn, const WideString& name, int size,
                           const AnsiString& folder, KommProgressProc progress, TThreadEx* thread,
                           int wide);
bool KommArchiveFile(TKommConnection& conn, const WideString& name, int wide);
bool KommUploadFile(TKommConnection& conn, const AnsiString& localPath, KommProgressProc progress,
                    TThreadEx* thread);
bool KommRestart(TKommConnection& conn);
bool KommFlashBootloader(TKommConnection& conn);
bool KommActivateUpload(TKommConnection& conn);
bool KommPrepareUpload(TKommConnection& conn);
bool KommEndTransfer(TKommConnection& conn);
bool KommSetArchivePeriod(TKommConnection& conn, TDateTime from, TDateTime to);
// The two values that the archive command sends: the start as Unix seconds (0 for from 0.0, the
// open start) and the end (2147483647 for the date 9999-12-31 and later, the open end); false
// for a date before 1970, which the command refuses (KommBadParameter).
bool KommArchivePeriodValues(TDateTime from, TDateTime to, uint32_t& start, uint32_t& end);

// The reply checks of the commands, on a reply payload of n bytes.
// Identify: identity and version only on success.
bool KommParseIdentify(const uint8_t* payload, int n, AnsiString* identity, uint16_t* version);
// A directory reply: KommOk, KommBadLength or KommBufferTooSmall (n > size).
int KommCheckDirEntry(const uint8_t* payload, int n, unsigned size);
// A block reply for a buffer of maximum bytes: KommOk, KommBadLength or KommBufferTooSmall.
int KommCheckBlock(const uint8_t* payload, int n, unsigned maximum);
// The name of a directory entry: UTF-16 little-endian when wide, else Windows-1252; every
// character the entry counts, without its terminator (trailing NULs), so a NUL inside the name
// stays in it.
WideString KommDirEntryName(const KommDirEntry& entry, int wide);
// Whether a name from a terminal (a directory entry) may name a file in a folder: not empty,
// no "/", "\", NUL or other control character (below 0x20, 0x7F; trailing NULs are its
// terminator), not "." or "..".
bool KommValidFileName(const WideString& name);
// A name from a terminal as reports show it: UTF-8 without its terminator, each control
// character as "\xNN".
AnsiString KommShownFileName(const WideString& name);

// Text conversions of the link (terminal side: Windows-1252; the code page is not used).
// Raises the Windows error for an empty result; the bytes up to the first NUL.
AnsiString UniCodeToOem(const WideString& text, int codePage);
// The text up to its first NUL, converted, with the terminator as last character.
WideString OemToUniCode(const AnsiString& text, int codePage);
