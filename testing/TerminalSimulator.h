// A download terminal for tests and benchmarks: answers the frames of the PC over TCP, over a
// pseudo terminal that stands in for a COM port or a USB serial converter, or over a TCP
// connection that it opens itself (a terminal that connects in). It keeps its files in a real
// folder, records every request, and misbehaves on demand.
//
// Lines below $TALDO_ROOT (read when the line is attached):
//   COM n:  dev/ttyS<n-1> -> the pty slave
//   USB:    dev/ttyUSB<i> -> the pty slave, and the sysfs shape of a usb-serial device:
//     sys/devices/pci0000:00/0000:00:14.0/usb1/1-<i+1>/{idVendor,idProduct,serial}
//         ("0403\n", "cdf7\n", "DV12ABCD\n": lower-case hex, text, each with a line feed)
//     sys/devices/.../usb1/1-<i+1>/1-<i+1>:1.0/ttyUSB<i>/tty/ttyUSB<i>/dev ("188:<i>\n")
//     sys/bus/usb-serial/devices/ttyUSB<i>
//         -> ../../../devices/pci0000:00/0000:00:14.0/usb1/1-<i+1>/1-<i+1>:1.0/ttyUSB<i>
//     sys/class/tty/ttyUSB<i> -> ../../devices/.../1-<i+1>:1.0/ttyUSB<i>/tty/ttyUSB<i>
//   The USB device folder is the first folder above the resolved usb-serial entry that holds
//   idVendor. A converter that is known but unplugged keeps its sysfs entries and loses its
//   dev node. The pty is raw from the start and the simulator holds a slave descriptor itself,
//   so the PC may close and reopen the line.
//
// How the terminal answers (where the protocol leaves it open):
// - A reply uses the variant of its request (short or long frame) and carries its sequence
//   number. Requests with a wrong check value or a device number other than 1 get no reply.
// - Firmware below 200 ignores long frames and refuses commands 29, 31 and 33; firmware below
//   351 refuses the UTF-16 commands 35, 37, 39 and 41. Refusal = reply command 0, no payload.
// - A request whose payload does not fit its command, an unknown command, a file that does not
//   exist and an upload outside "/UPDATE" or with a gap are refused.
// - The directory lists the regular files directly in the folder except "NutProtocol.TXT",
//   sorted by name; the name byte count of an entry excludes any terminator. An archived file
//   stays in the list with flag 1. File names on disk are UTF-8; ANSI names travel as
//   Windows-1252. A file may be listed under another name (ListFileAs), one that no file on
//   disk can have; a request reaches it by that name up to its first NUL, as a terminal that
//   compares names as C strings.
// - File names in requests may begin with "/" and use "/" or "\" between folders; "." and ".."
//   are refused. A read block carries at most what the request's frame variant holds
//   (241 or 1439 data bytes) and 0 bytes at the end of the file.
// - An upload block at offset 0 creates the file anew; a later block may rewrite or extend it
//   (a repeated block is harmless) but not leave a gap.
// - Faults that replace the reply (silence, garbage, 'at', refusal) leave the command undone;
//   faults that spoil the reply (check value, sequence number, device number, truncation)
//   carry the command out first.
// - Find-next after the last entry, or without a find-first, gives an empty reply.
// - A request inside an ASCII-framed TCP message (function 15) is answered with a plain frame.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/TerminalFrames.h"

namespace testing_support {

// Command numbers of requests (the reply carries command + 1, or 0 for a refusal).
enum TerminalCommand : int {
    kCmdSetClock = 5,
    kCmdReadBlock = 7,
    kCmdArchive = 9,
    kCmdFindFirst = 11,
    kCmdFindNext = 13,
    kCmdReadBlockSized = 15,
    kCmdUploadBlock = 19,
    kCmdRestart = 21,
    kCmdIdentify = 23,
    kCmdFlashBootloader = 25,
    kCmdActivateUpload = 27,
    kCmdArchivePeriod = 29,
    kCmdEndTransfer = 31,
    kCmdPrepareUpload = 33,
    kCmdArchiveWide = 35,
    kCmdFindFirstWide = 37,
    kCmdFindNextWide = 39,
    kCmdReadBlockWide = 41,
};

constexpr uint16_t kUsbVendorId = 0x0403;
constexpr uint16_t kUsbProductId = 0xCDF7;

enum class TerminalFault {
    Silence,        // no reply at all
    Garbage,        // garbage bytes without a start byte instead of the reply
    WrongCheck,     // reply with a check value off by one bit
    WrongSequence,  // reply with the request's sequence number minus 1
    WrongDevice,    // reply with device number 2
    IsAlive,        // the three bytes 0x02 'a' 't' instead of the reply
    Refuse,         // reply command 0 (refusal), no payload
    Truncate,       // the first half of the reply, then nothing
};

struct TerminalOptions {
    std::string folder;  // the terminal's files (must exist)
    std::string deviceId = "02:00:00:12:AB:CD";
    uint16_t firmware = 353;
    bool reportVersion = true;  // false: identify reply without version (the PC reads 100)
    size_t garbageLength = 500;
    bool keepEvents = true;  // false: events only go to the handler
};

// One request as received, or a line event (command -1: "connected", "closed", "hang-up").
struct TerminalEvent {
    int command = -1;
    uint8_t sequence = 0;
    bool longFrame = false;
    std::string payload;  // request payload
    int reply = -1;       // command of the reply frame sent; -1 when none was sent
    std::string name;     // file name (UTF-8) of a read, archive or upload
    uint32_t offset = 0;  // read, upload
    uint32_t length = 0;  // data bytes read or written
    uint32_t clock = 0;   // set clock: seconds since 1970 (UTC)
    uint32_t archiveFrom = 0, archiveTo = 0;
    std::string note;          // a line event, a fault, or why the request was not served
    std::string Text() const;  // one line for logs
};

class TerminalSimulator {
  public:
    explicit TerminalSimulator(TerminalOptions options);
    ~TerminalSimulator();  // Stop()
    TerminalSimulator(const TerminalSimulator&) = delete;
    TerminalSimulator& operator=(const TerminalSimulator&) = delete;

    // One transport per simulator; each starts the serving thread. Throw std::runtime_error.
    int ListenTcp(int port = 0);  // on 127.0.0.1; returns the port; one connection at a time
    std::string AttachComPort(int comNumber);  // returns $TALDO_ROOT/dev/ttyS<n-1>
    // Serial "" = "DV" + the last three bytes of the device id. Returns $TALDO_ROOT/dev/ttyUSB<i>.
    std::string AttachUsbPort(int ttyIndex = 0, const std::string& serial = "");
    // Connects to host:port (retrying every 200 ms until it succeeds) and answers there;
    // with reconnect it connects again after the line closed.
    void ConnectIn(const std::string& host, int port, bool reconnect = false);
    // Ends the thread, closes the line, removes the dev and sysfs entries it made.
    void Stop();

    int Port() const { return port_; }
    const std::string& DevicePath() const { return devicePath_; }
    int Connections() const { return connections_.load(); }

    // Faults: the first matching one applies to a request. command -1 = any, times -1 = always.
    void SetFault(TerminalFault fault, int command = -1, int times = -1);
    void ClearFaults();  // also the hang-up
    // Hangs up once the terminal has sent this many more bytes (once; -1 = never). TCP: closes
    // the connection. Pty: closes it and attaches a fresh one under the same names.
    void SetHangUpAfter(long bytes);

    void SetFirmware(uint16_t firmware);
    void SetDeviceId(const std::string& deviceId);
    void SetFileFlag(const std::string& name, uint32_t flag);
    uint32_t FileFlag(const std::string& name) const;
    // The directory lists the folder's file `file` as `listed` (UTF-8; it may hold a NUL).
    void ListFileAs(const std::string& file, const std::string& listed);

    std::vector<TerminalEvent> Events() const;
    std::vector<TerminalEvent> EventsOf(int command) const;
    void ClearEvents();
    // Waits until `count` requests of that command were recorded; false after timeoutMs.
    bool WaitForCommand(int command, size_t count = 1, int timeoutMs = 5000) const;
    // Called on the serving thread for every event (also when keepEvents is false).
    void SetEventHandler(std::function<void(const TerminalEvent&)> handler);

  private:
    struct FaultRule {
        TerminalFault fault;
        int command;
        int times;
    };
    struct Reply {
        bool send = true;
        int command = 0;
        std::string payload;
    };
    enum class LineKind { None, Tcp, Pty, ConnectIn };

    void StartThread(std::function<void()> body);
    void ServeLine(int fd);
    bool WriteLine(int fd, const std::string& bytes);
    bool Answer(int fd, const Frame& frame);
    Reply Execute(const Frame& frame, TerminalEvent& event);
    Reply ReadBlock(const Frame& frame, TerminalEvent& event, bool wide);
    Reply FindEntry(const Frame& frame, TerminalEvent& event, bool first, bool wide);
    Reply Archive(const Frame& frame, TerminalEvent& event, bool wide);
    Reply Upload(const Frame& frame, TerminalEvent& event);
    bool TakeFault(int command, TerminalFault& fault);
    std::string FileOf(const std::string& name) const;      // the file a request names, "" for none
    std::string ListedName(const std::string& file) const;  // the name the directory lists
    void Record(TerminalEvent event);
    void LineEvent(const std::string& note);
    void PtyLoop();
    void OpenPty();
    void ClosePty();
    void RemoveLinks();

    TerminalOptions options_;
    mutable std::mutex mutex_;  // options_, faults_, flags_, listedAs_, events_, walk_, handler_
    mutable std::condition_variable eventsChanged_;
    std::vector<FaultRule> faults_;
    std::map<std::string, uint32_t> flags_;
    std::map<std::string, std::string> listedAs_;  // file -> the name the directory lists
    std::vector<TerminalEvent> events_;
    std::vector<std::string> walk_;  // directory snapshot of the last find-first
    size_t walkIndex_ = 0;
    std::function<void(const TerminalEvent&)> handler_;
    long hangUpAfter_ = -1;  // serving thread and setters, under mutex_
    bool hangUp_ = false;    // serving thread only: the line was hung up

    LineKind kind_ = LineKind::None;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int wake_[2] = {-1, -1};
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    int master_ = -1, slave_ = -1;        // pty
    std::string devicePath_;              // dev symlink of a pty line
    std::vector<std::string> madePaths_;  // sysfs entries to remove at Stop
};

}  // namespace testing_support
