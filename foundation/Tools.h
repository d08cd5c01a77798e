// The small utility units of the foundation library in one include: files and folders, copy
// and move, data folders, date and time, packed dates, hex and BCD, string functions, message
// boxes, message lists, system queries, accounts, processes, the programs' file names,
// stored-password hiding, network functions, USB serial ports, Windows settings, code pages, data
// sets and the database functions, with the Windows version tests of the platform.
#pragma once

#include "foundation/Accounts.h"
#include "foundation/CodePages.h"
#include "foundation/Conversions.h"
#include "foundation/DataBaseTables.h"
#include "foundation/DataFolders.h"
#include "foundation/DataSets.h"
#include "foundation/DateParser.h"
#include "foundation/FileCopy.h"
#include "foundation/Files.h"
#include "foundation/MessageBoxes.h"
#include "foundation/MessageLists.h"
#include "foundation/NetworkFunctions.h"
#include "foundation/PasswordEncryption.h"
#include "foundation/Processes.h"
#include "foundation/ProgramNames.h"
#include "foundation/Services.h"
#include "foundation/StringFunctions.h"
#include "foundation/SystemQueries.h"
#include "foundation/TimeFunctions.h"
#include "foundation/UsbSerialPorts.h"
#include "foundation/Utilities.h"
#include "foundation/WindowsSettings.h"
#include "platform/WindowsVersion.h"
