// The numbers of the terminal commands; a terminal answers command n with n + 1, and with 0
// when it refuses the request.
#pragma once

#include <cstdint>

enum KommCommand : uint8_t {
    KommCmdSetClock = 5,
    KommCmdReadBlock = 7,  // a file of unknown size
    KommCmdArchive = 9,
    KommCmdFindFirst = 11,
    KommCmdFindNext = 13,
    KommCmdReadBlockSized = 15,
    KommCmdUploadBlock = 19,
    KommCmdRestart = 21,
    KommCmdIdentify = 23,
    KommCmdFlashBootloader = 25,
    KommCmdActivateUpload = 27,
    KommCmdArchivePeriod = 29,
    KommCmdEndTransfer = 31,
    KommCmdPrepareUpload = 33,
    KommCmdArchiveWide = 35,
    KommCmdFindFirstWide = 37,
    KommCmdFindNextWide = 39,
    KommCmdReadBlockWide = 41,
};
