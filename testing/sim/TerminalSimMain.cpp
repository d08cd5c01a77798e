// taldo-terminal-sim: runs the terminal simulator until SIGINT or SIGTERM.
// Prints "READY port=<n>" or "READY device=<path>" once the line is there, then one line per
// event unless --quiet. "--help" prints the usage and exits 0; a wrong argument prints it to
// standard error and exits 2.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "testing/TerminalSimulator.h"

using namespace testing_support;

namespace {

const char* const kUsage =
    "usage: taldo-terminal-sim --mode tcp|com|usb|connect-in --folder DIR [options]\n"
    "  --port N            tcp: port to listen on (0 = any, default); connect-in: port to dial\n"
    "  --host H            connect-in: host to dial (default 127.0.0.1)\n"
    "  --reconnect         connect-in: dial again after the line closed\n"
    "  --com N             com: COM number (default 1 = $TALDO_ROOT/dev/ttyS0)\n"
    "  --tty-index N       usb: ttyUSB<N> (default 0)\n"
    "  --serial S          usb: serial number (default DV + last three bytes of the id)\n"
    "  --root DIR          sets TALDO_ROOT for the com and usb entries\n"
    "  --device-id ID      identity (default 02:00:00:12:AB:CD)\n"
    "  --firmware N        firmware version (default 353)\n"
    "  --no-version        identify reply without version\n"
    "  --fault F[:CMD[:TIMES]]  silence|garbage|check|sequence|device|at|refuse|truncate\n"
    "  --garbage-length N  bytes of garbage (default 500)\n"
    "  --hangup-after N    hang up after sending N more bytes (once)\n"
    "  --flag NAME=VALUE   flag of a listed file\n"
    "  --quiet             print no events\n"
    "  --help              print this and exit\n";

[[noreturn]] void Fail(const std::string& text) {
    std::cerr << "taldo-terminal-sim: " << text << "\n" << kUsage;
    std::exit(2);
}

int Number(const std::string& text) {
    try {
        size_t used = 0;
        long v = std::stol(text, &used, 0);
        if (used == text.size()) return static_cast<int>(v);
    } catch (const std::exception&) {
    }
    Fail("not a number: " + text);
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    std::vector<std::string> faults, flags;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (a == "--no-version" || a == "--reconnect" || a == "--quiet") {
            args[a] = "1";
        } else if (a.rfind("--", 0) == 0 && i + 1 < argc) {
            if (a == "--fault")
                faults.push_back(argv[++i]);
            else if (a == "--flag")
                flags.push_back(argv[++i]);
            else
                args[a] = argv[++i];
        } else {
            Fail("unknown argument: " + a);
        }
    }
    auto arg = [&](const std::string& key, const std::string& fallback) {
        auto it = args.find(key);
        return it == args.end() ? fallback : it->second;
    };
    static const std::map<std::string, TerminalFault> kFaults = {
        {"silence", TerminalFault::Silence},    {"garbage", TerminalFault::Garbage},
        {"check", TerminalFault::WrongCheck},   {"sequence", TerminalFault::WrongSequence},
        {"device", TerminalFault::WrongDevice}, {"at", TerminalFault::IsAlive},
        {"refuse", TerminalFault::Refuse},      {"truncate", TerminalFault::Truncate},
    };
    const std::string mode = arg("--mode", "");
    if (mode != "tcp" && mode != "com" && mode != "usb" && mode != "connect-in")
        Fail("--mode missing or unknown");
    if (args.count("--root")) setenv("TALDO_ROOT", args["--root"].c_str(), 1);

    TerminalOptions options;
    options.folder = arg("--folder", "");
    options.deviceId = arg("--device-id", options.deviceId);
    options.firmware = static_cast<uint16_t>(Number(arg("--firmware", "353")));
    options.reportVersion = !args.count("--no-version");
    options.garbageLength = static_cast<size_t>(Number(arg("--garbage-length", "500")));
    const bool quiet = args.count("--quiet") != 0;
    options.keepEvents = false;

    // Signals are taken by sigwait below; block them before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        TerminalSimulator sim(options);
        for (const auto& f : faults) {
            size_t c1 = f.find(':');
            size_t c2 = c1 == std::string::npos ? c1 : f.find(':', c1 + 1);
            auto it = kFaults.find(f.substr(0, c1));
            if (it == kFaults.end()) Fail("unknown fault: " + f);
            int command = c1 == std::string::npos ? -1 : Number(f.substr(c1 + 1, c2 - c1 - 1));
            int times = c2 == std::string::npos ? -1 : Number(f.substr(c2 + 1));
            sim.SetFault(it->second, command, times);
        }
        for (const auto& f : flags) {
            size_t eq = f.find('=');
            if (eq == std::string::npos) Fail("--flag needs NAME=VALUE");
            sim.SetFileFlag(f.substr(0, eq), static_cast<uint32_t>(Number(f.substr(eq + 1))));
        }
        if (args.count("--hangup-after")) sim.SetHangUpAfter(Number(args["--hangup-after"]));
        if (!quiet)
            sim.SetEventHandler([](const TerminalEvent& e) {
                std::printf("%s\n", e.Text().c_str());
                std::fflush(stdout);
            });

        if (mode == "tcp") {
            std::printf("READY port=%d\n", sim.ListenTcp(Number(arg("--port", "0"))));
        } else if (mode == "com") {
            std::printf("READY device=%s\n", sim.AttachComPort(Number(arg("--com", "1"))).c_str());
        } else if (mode == "usb") {
            std::printf(
                "READY device=%s\n",
                sim.AttachUsbPort(Number(arg("--tty-index", "0")), arg("--serial", "")).c_str());
        } else {
            if (!args.count("--port")) Fail("connect-in needs --port");
            sim.ConnectIn(arg("--host", "127.0.0.1"), Number(args["--port"]),
                          args.count("--reconnect") != 0);
            std::printf("READY port=%d\n", sim.Port());
        }
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
        sim.Stop();
    } catch (const std::exception& e) {
        std::cerr << "taldo-terminal-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
