// The small utility units of the foundation library in one include: files and folders, copy
// and move, data folders, date and time, packed dates, hex and BCD, string functions, message
// boxes, system queries, accounts, processes, stored-password hiding, network functions, USB
// serial ports and Windows settings, with the Windows version tests of the platform.
#pragma once

#include "foundation/Accounts.h"
#include "foundation/Conversions.h"
#include "foundation/DataFolders.h"
#include "foundation/DateParser.h"
#include "foundation/FileCopy.h"
#include "foundation/Files.h"
#include "foundation/MessageBoxes.h"
#include "foundation/NetworkFunctions.h"
#include "foundation/PasswordEncryption.h"
#include "foundation/Processes.h"
#include "foundation/StringFunctions.h"
#include "foundation/SystemQueries.h"
#include "foundation/TimeFunctions.h"
#include "foundation/UsbSerialPorts.h"
#include "foundation/Utilities.h"
#include "foundation/WindowsSettings.h"
#include "platform/WindowsVersion.h"
