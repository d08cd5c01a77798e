#include "foundation/TAPIComm.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>

#include "foundation/MessageBoxes.h"
#include "foundation/TThreadEx.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

namespace {

const char* const kUnused = "LINEERR Unused constant, ERROR!!";

// Indexed by the low 30 bits of the code.
const char* const kLineErrorNames[] = {"LINEERR_NOERROR",
                                       "LINEERR_ALLOCATED",
                                       "LINEERR_BADDEVICEID",
                                       "LINEERR_BEARERMODEUNAVAIL",
                                       kUnused,
                                       "LINEERR_CALLUNAVAIL",
                                       "LINEERR_COMPLETIONOVERRUN",
                                       "LINEERR_CONFERENCEFULL",
                                       "LINEERR_DIALBILLING",
                                       "LINEERR_DIALDIALTONE",
                                       "LINEERR_DIALPROMPT",
                                       "LINEERR_DIALQUIET",
                                       "LINEERR_INCOMPATIBLEAPIVERSION",
                                       "LINEERR_INCOMPATIBLEEXTVERSION",
                                       "LINEERR_INIFILECORRUPT",
                                       "LINEERR_INUSE",
                                       "LINEERR_INVALADDRESS",
                                       "LINEERR_INVALADDRESSID",
                                       "LINEERR_INVALADDRESSMODE",
                                       "LINEERR_INVALADDRESSSTATE",
                                       "LINEERR_INVALAPPHANDLE",
                                       "LINEERR_INVALAPPNAME",
                                       "LINEERR_INVALBEARERMODE",
                                       "LINEERR_INVALCALLCOMPLETE",
                                       "LINEERR_INVALCALLHANDLE",
                                       "LINEERR_INVALCALLPARAMS",
                                       "LINEERR_INVALCALLPRIVILEGE",
                                       "LINEERR_INVALCALLSELECT",
                                       "LINEERR_INVALCALLSTATE",
                                       "LINEERR_INVALCALLSTATELIST",
                                       "LINEERR_INVALCARD",
                                       "LINEERR_INVALCOMPLETIONID",
                                       "LINEERR_INVALCONFCALLHANDLE",
                                       "LINEERR_INVALCONSULTCALLHANDLE",
                                       "LINEERR_INVALCOUNTRYCODE",
                                       "LINEERR_INVALDEVICECLASS",
                                       "LINEERR_INVALDEVICEHANDLE",
                                       "LINEERR_INVALDIALPARAMS",
                                       "LINEERR_INVALDIGITLIST",
                                       "LINEERR_INVALDIGITMODE",
                                       "LINEERR_INVALDIGITS",
                                       "LINEERR_INVALEXTVERSION",
                                       "LINEERR_INVALGROUPID",
                                       "LINEERR_INVALLINEHANDLE",
                                       "LINEERR_INVALLINESTATE",
                                       "LINEERR_INVALLOCATION",
                                       "LINEERR_INVALMEDIALIST",
                                       "LINEERR_INVALMEDIAMODE",
                                       "LINEERR_INVALMESSAGEID",
                                       kUnused,
                                       "LINEERR_INVALPARAM",
                                       "LINEERR_INVALPARKID",
                                       "LINEERR_INVALPARKMODE",
                                       "LINEERR_INVALPOINTER",
                                       "LINEERR_INVALPRIVSELECT",
                                       "LINEERR_INVALRATE",
                                       "LINEERR_INVALREQUESTMODE",
                                       "LINEERR_INVALTERMINALID",
                                       "LINEERR_INVALTERMINALMODE",
                                       "LINEERR_INVALTIMEOUT",
                                       "LINEERR_INVALTONE",
                                       "LINEERR_INVALTONELIST",
                                       "LINEERR_INVALTONEMODE",
                                       "LINEERR_INVALTRANSFERMODE",
                                       "LINEERR_LINEMAPPERFAILED",
                                       "LINEERR_NOCONFERENCE",
                                       "LINEERR_NODEVICE",
                                       "LINEERR_NODRIVER",
                                       "LINEERR_NOMEM",
                                       "LINEERR_NOREQUEST",
                                       "LINEERR_NOTOWNER",
                                       "LINEERR_NOTREGISTERED",
                                       "LINEERR_OPERATIONFAILED",
                                       "LINEERR_OPERATIONUNAVAIL",
                                       "LINEERR_RATEUNAVAIL",
                                       "LINEERR_RESOURCEUNAVAIL",
                                       "LINEERR_REQUESTOVERRUN",
                                       "LINEERR_STRUCTURETOOSMALL",
                                       "LINEERR_TARGETNOTFOUND",
                                       "LINEERR_TARGETSELF",
                                       "LINEERR_UNINITIALIZED",
                                       "LINEERR_USERUSERINFOTOOBIG",
                                       "LINEERR_REINIT",
                                       "LINEERR_ADDRESSBLOCKED",
                                       "LINEERR_BILLINGREJECTED",
                                       "LINEERR_INVALFEATURE",
                                       "LINEERR_NOMULTIPLEINSTANCE"};
static_assert(std::size(kLineErrorNames) == 87);

}  // namespace

AnsiString LineErrorName(int code) {
    const unsigned index = static_cast<unsigned>(code) & 0x3FFFFFFFu;
    return index < std::size(kLineErrorNames) ? kLineErrorNames[index] : kUnused;
}

ETAPILine::ETAPILine(const AnsiString& text) : Exception(text), Code(0) {}

ETAPILine::ETAPILine(const AnsiString& text, int code)
    : Exception(Format("%s - lineError %s (%X)", text, LineErrorName(code), code)), Code(code) {}

TAPILine::~TAPILine() {
    try {
        HangupCall();
    } catch (...) {
    }
    if (Thread) {
        try {
            Thread->Delete(10);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "TAPILine: %s\n", e.what());
        }
        Thread.reset();
    }
    RemoteParty.clear();
}

void TAPILine::WaitForLineReply(uint32_t request, unsigned long seconds) {
    const int64_t start = platform::MonotonicMs();
    for (;;) {
        uint32_t reply = ReplyId;
        if (reply != 0 && reply != request) ReplyId.compare_exchange_strong(reply, 0);
        if (platform::MonotonicMs() - start > static_cast<int64_t>(seconds) * 1000)
            throw ETAPILine("WaitForLineReply -Timeout");
        platform::SleepMs(100);
        if (ReplyId == request) return;
    }
}

void TAPILine::ProgressMessage(const AnsiString&) {}

void TAPILine::Report(const AnsiString& text) {
    ProgressMessage(text);
}

void TAPILine::HangupCall() {
    if (LineHandle == 0) return;
    if (CallHandle != 0) {
        if (DataHandle >= 0 && close(DataHandle) != 0) {
            const unsigned long error = WinErrorFromErrno(errno);
            Report(Format("HanupCall - System-Fehler %d : %s", static_cast<long long>(error),
                          SystemMessage(static_cast<long>(error))));
        }
        DataHandle = -1;
        Report(RemoteParty.empty() ? LoadStr(30111)
                                   : LoadStr(30081) + RemoteParty + LoadStr(30110));
        CallHandle = 0;
    }
    LineHandle = 0;
}
