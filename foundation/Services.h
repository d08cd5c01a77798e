// Services and kernel drivers: installing, starting, stopping, removing and querying them.
//
// A service is its record in HKEY_LOCAL_MACHINE "SYSTEM\CurrentControlSet\Services\<name>"
// ("ImagePath": the program file in double quotes, a blank and the parameters when there are
// any; "DisplayName"; "Start" 2 automatic, 3 on demand, 4 disabled; "Type" 0x10 a program of its
// own, 1 a kernel driver; "ObjectName" the account, "LocalSystem" for root) and, for a program,
// its process under the service host (platform/ServiceHost.h: state and process id in
// run/taldo). Only root writes records.
//
// With systemd ($TALDO_ROOT/run/systemd/system exists) a service is also its unit
// <name>.service, written by the host's WriteServiceUnit (the one the program's "/INSTALL"
// writes; a service that only its "/INSTALL" registered has its unit and no record, and the unit
// stands for the record) and handed to "systemctl daemon-reload", "enable", "start" (and "stop",
// "disable", "daemon-reload" to remove it); the start type is what "systemctl is-enabled" says
// (enabled 2, masked 4 (the unit is a link to /dev/null), else 3). systemctl runs through the tool
// runner of foundation/Accounts.h. Without systemd the program is started detached through the
// host, as the account (root switches to it), stopped with SIGTERM, and followed by the host's
// state; it does not start again at boot.
//
// Kind: an image whose file name ends in ".ko" (without regard to case) is a kernel driver: a
// module of the running kernel below TALDO_ROOT ($TALDO_ROOT/lib/modules/<release>), registered
// by its record and "etc/modules-load.d/<name>.conf", loaded with modprobe (through the tool
// runner). Any other image is a service program.
//
// The account's password is not needed to run as the account: it is never written to a unit, a
// record, a command line or a log. Names, display names, images and parameters with control
// characters, names with "/" or "\" and images that are no absolute path raise EWin32Error 123
// before anything is written.
//
// Errors: EWin32Error with the Windows number (5 not root, 1060 no such service, 1053 the
// program did not start, 1317 no such account, 1056 already running elsewhere); Exception 22017
// "Kein Dienstname angegeben" and 22018 "Timeout beim Beenden des Dienstes"; a failing systemctl
// or modprobe raises an Exception naming the command and its status.
// Thread: any thread; the management program and the deinstall utility call them on their main
// thread (processMessages then keeps the window alive during the stop wait).
#pragma once

#include "platform/Text.h"

// Removes an installed service of that name, installs the service anew and starts it.
void ServiceInstallAndStart(const AnsiString& image, const AnsiString& name,
                            const AnsiString& displayName, const AnsiString& account,
                            const AnsiString& password, const AnsiString& parameters);
// Stops the service, waits until it has stopped (every 10 ms, up to 10 s on the platform clock)
// and removes it.
void ServiceStopAndUninstall(const AnsiString& name, int processMessages);
// 1 when the service is installed, else 0; fills the outputs that are given. running: the host
// reports it running and the process it recorded is still that one (the same id, started
// before it recorded its state).
int IsServiceInstalled(const AnsiString& name, int* startable, AnsiString* imagePath, int* running,
                       int* disabled);
// The id of the service's process when the host reports it running and that process is still
// the one it recorded (as running above), whether or not the service is installed (a service
// program started in the foreground runs without a record); else 0.
unsigned long RunningServiceProcess(const AnsiString& name);

// Loads a registered driver (already loaded is no error) or registers a missing one without
// loading it. file: the module's file name; the driver's name is it without its extension.
void InstallWindowsNTDriver(const AnsiString& file, const AnsiString& displayName,
                            const AnsiString& loadOrderGroup);
// 1 when the driver is registered, else 0; it starts nothing.
int IsWindowsNTDriverInstalled(const AnsiString& file);
// Removes the registration: 1 when it was removed or there was none, 0 when the removal failed.
int DeinstallWindowsNTDriver(const AnsiString& file);
