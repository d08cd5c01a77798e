#include "platform/WinError.h"

#include <cerrno>
#include <unordered_map>

#include "platform/StringTable.h"

namespace {

thread_local unsigned long tLastError = 0;

// The numbered text of each error (resources/strings/de/system.txt).
const std::unordered_map<unsigned long, int>& Texts() {
    static const std::unordered_map<unsigned long, int> texts = {
        {ERROR_SUCCESS, 74200},
        {ERROR_INVALID_FUNCTION, 74201},
        {ERROR_FILE_NOT_FOUND, 74202},
        {ERROR_PATH_NOT_FOUND, 74203},
        {ERROR_TOO_MANY_OPEN_FILES, 74204},
        {ERROR_ACCESS_DENIED, 74205},
        {ERROR_INVALID_HANDLE, 74206},
        {ERROR_NOT_ENOUGH_MEMORY, 74207},
        {ERROR_INVALID_DATA, 74208},
        {ERROR_NOT_SAME_DEVICE, 74209},
        {ERROR_WRITE_PROTECT, 74210},
        {ERROR_NOT_READY, 74211},
        {ERROR_WRITE_FAULT, 74212},
        {ERROR_READ_FAULT, 74213},
        {ERROR_GEN_FAILURE, 74214},
        {ERROR_SHARING_VIOLATION, 74215},
        {ERROR_LOCK_VIOLATION, 74216},
        {ERROR_HANDLE_EOF, 74217},
        {ERROR_HANDLE_DISK_FULL, 74218},
        {ERROR_NOT_SUPPORTED, 74219},
        {ERROR_BAD_NETPATH, 74220},
        {ERROR_DEV_NOT_EXIST, 74221},
        {ERROR_FILE_EXISTS, 74222},
        {ERROR_INVALID_PARAMETER, 74223},
        {ERROR_BROKEN_PIPE, 74224},
        {ERROR_OPEN_FAILED, 74225},
        {ERROR_DISK_FULL, 74226},
        {ERROR_SEM_TIMEOUT, 74227},
        {ERROR_INSUFFICIENT_BUFFER, 74228},
        {ERROR_INVALID_NAME, 74229},
        {ERROR_DIR_NOT_EMPTY, 74230},
        {ERROR_BUSY, 74231},
        {ERROR_ALREADY_EXISTS, 74232},
        {ERROR_ENVVAR_NOT_FOUND, 74233},
        {ERROR_FILENAME_EXCED_RANGE, 74234},
        {ERROR_BAD_PIPE, 74235},
        {ERROR_PIPE_BUSY, 74236},
        {ERROR_NO_DATA, 74237},
        {ERROR_PIPE_NOT_CONNECTED, 74238},
        {ERROR_MORE_DATA, 74239},
        {WAIT_TIMEOUT, 74240},
        {ERROR_NO_MORE_ITEMS, 74241},
        {ERROR_DIRECTORY, 74242},
        {ERROR_NOT_OWNER, 74243},
        {ERROR_PIPE_CONNECTED, 74244},
        {ERROR_PIPE_LISTENING, 74245},
        {ERROR_OPERATION_ABORTED, 74246},
        {ERROR_IO_INCOMPLETE, 74247},
        {ERROR_IO_PENDING, 74248},
        {ERROR_NOACCESS, 74249},
        {ERROR_BADKEY, 74250},
        {ERROR_CANTOPEN, 74251},
        {ERROR_CANTREAD, 74252},
        {ERROR_CANTWRITE, 74253},
        {ERROR_KEY_DELETED, 74254},
        {ERROR_SERVICE_REQUEST_TIMEOUT, 74255},
        {ERROR_SERVICE_ALREADY_RUNNING, 74256},
        {ERROR_SERVICE_DISABLED, 74257},
        {ERROR_SERVICE_DOES_NOT_EXIST, 74258},
        {ERROR_SERVICE_NOT_ACTIVE, 74259},
        {ERROR_SERVICE_EXISTS, 74260},
        {ERROR_DEVICE_NOT_CONNECTED, 74261},
        {ERROR_NOT_FOUND, 74262},
        {ERROR_CONNECTION_REFUSED, 74263},
        {ERROR_CONNECTION_ABORTED, 74264},
        {ERROR_NOT_ALL_ASSIGNED, 74265},
        {ERROR_NO_SUCH_PRIVILEGE, 74266},
        {ERROR_PRIVILEGE_NOT_HELD, 74267},
        {ERROR_INVALID_ACCOUNT_NAME, 74268},
        {ERROR_USER_EXISTS, 74269},
        {ERROR_NO_SUCH_USER, 74270},
        {ERROR_LOGON_FAILURE, 74271},
        {ERROR_NONE_MAPPED, 74272},
        {ERROR_TIMEOUT, 74273},
        {NERR_GroupNotFound, 74274},
        {NERR_UserNotFound, 74275},
        {NERR_UserExists, 74276},
        {WSAEINTR, 74277},
        {WSAEACCES, 74278},
        {WSAEINVAL, 74279},
        {WSAEWOULDBLOCK, 74280},
        {WSAEADDRINUSE, 74281},
        {WSAEADDRNOTAVAIL, 74282},
        {WSAENETDOWN, 74283},
        {WSAENETUNREACH, 74284},
        {WSAECONNABORTED, 74285},
        {WSAECONNRESET, 74286},
        {WSAENOTCONN, 74287},
        {WSAETIMEDOUT, 74288},
        {WSAECONNREFUSED, 74289},
        {WSAEHOSTUNREACH, 74290},
        {WSAHOST_NOT_FOUND, 74291},
    };
    return texts;
}

}  // namespace

unsigned long GetLastError() {
    return tLastError;
}
void SetLastError(unsigned long code) {
    tLastError = code;
}

unsigned long WinErrorFromErrno(int err, bool socket) {
    if (socket) {
        switch (err) {
            case EINTR:
                return WSAEINTR;
            case EACCES:
                return WSAEACCES;
            case EINVAL:
                return WSAEINVAL;
            case EAGAIN:
                return WSAEWOULDBLOCK;
            case EADDRINUSE:
                return WSAEADDRINUSE;
            case EADDRNOTAVAIL:
                return WSAEADDRNOTAVAIL;
            case ENETDOWN:
                return WSAENETDOWN;
            case ENETUNREACH:
                return WSAENETUNREACH;
            case ECONNABORTED:
                return WSAECONNABORTED;
            case ECONNRESET:
                return WSAECONNRESET;
            case EPIPE:
                return WSAECONNRESET;
            case ENOTCONN:
                return WSAENOTCONN;
            case ETIMEDOUT:
                return WSAETIMEDOUT;
            case ECONNREFUSED:
                return WSAECONNREFUSED;
            case EHOSTUNREACH:
                return WSAEHOSTUNREACH;
            default:
                break;
        }
    }
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EIO:
            return ERROR_GEN_FAILURE;
        case EWOULDBLOCK:
            return ERROR_SHARING_VIOLATION;
        case ENOSPC:
            return ERROR_DISK_FULL;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case EBUSY:
            return ERROR_BUSY;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        case ENODEV:
        case ENXIO:
            return ERROR_DEV_NOT_EXIST;
        case ECONNREFUSED:
            return ERROR_CONNECTION_REFUSED;
        case ECONNRESET:
        case ECONNABORTED:
            return ERROR_CONNECTION_ABORTED;
        case EOPNOTSUPP:
            return ERROR_NOT_SUPPORTED;
        case ECANCELED:
            return ERROR_OPERATION_ABORTED;
        default:
            return ERROR_GEN_FAILURE;
    }
}

unsigned long SetLastErrorFromErrno(bool socket) {
    unsigned long code = WinErrorFromErrno(errno, socket);
    SetLastError(code);
    return code;
}

bool SystemErrorText(unsigned long code, AnsiString& text) {
    auto it = Texts().find(code);
    if (it == Texts().end()) return false;
    text = LoadStr(it->second) + "\r\n";
    return true;
}
