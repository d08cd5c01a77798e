#include "platform/WinError.h"

#include <cerrno>
#include <unordered_map>

namespace {

thread_local unsigned long tLastError = 0;

const std::unordered_map<unsigned long, const char*>& Texts() {
    static const std::unordered_map<unsigned long, const char*> texts = {
        {ERROR_SUCCESS, "Der Vorgang wurde erfolgreich beendet."},
        {ERROR_INVALID_FUNCTION, "Unzulässige Funktion."},
        {ERROR_FILE_NOT_FOUND, "Die angegebene Datei wurde nicht gefunden."},
        {ERROR_PATH_NOT_FOUND, "Der angegebene Pfad wurde nicht gefunden."},
        {ERROR_TOO_MANY_OPEN_FILES, "Es sind zu viele Dateien geöffnet."},
        {ERROR_ACCESS_DENIED, "Zugriff verweigert"},
        {ERROR_INVALID_HANDLE, "Das Handle ist ungültig."},
        {ERROR_NOT_ENOUGH_MEMORY, "Es ist nicht genügend Speicher verfügbar."},
        {ERROR_INVALID_DATA, "Die Daten sind ungültig."},
        {ERROR_NOT_SAME_DEVICE, "Die Datei kann nicht auf ein anderes Laufwerk verschoben werden."},
        {ERROR_WRITE_PROTECT, "Das Medium ist schreibgeschützt."},
        {ERROR_NOT_READY, "Das Gerät ist nicht bereit."},
        {ERROR_WRITE_FAULT, "Auf das Gerät kann nicht geschrieben werden."},
        {ERROR_READ_FAULT, "Vom Gerät kann nicht gelesen werden."},
        {ERROR_GEN_FAILURE, "Ein an das System angeschlossenes Gerät funktioniert nicht."},
        {ERROR_SHARING_VIOLATION,
         "Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess "
         "verwendet wird."},
        {ERROR_LOCK_VIOLATION, "Ein Teil der Datei ist durch einen anderen Prozess gesperrt."},
        {ERROR_HANDLE_EOF, "Das Dateiende wurde erreicht."},
        {ERROR_HANDLE_DISK_FULL, "Der Datenträger ist voll."},
        {ERROR_NOT_SUPPORTED, "Die Anforderung wird nicht unterstützt."},
        {ERROR_BAD_NETPATH, "Der Netzwerkpfad wurde nicht gefunden."},
        {ERROR_DEV_NOT_EXIST,
         "Die angegebene Netzwerkressource bzw. das angegebene Gerät ist nicht mehr verfügbar."},
        {ERROR_FILE_EXISTS, "Die Datei ist bereits vorhanden."},
        {ERROR_INVALID_PARAMETER, "Falscher Parameter."},
        {ERROR_BROKEN_PIPE, "Die Pipe wurde beendet."},
        {ERROR_OPEN_FAILED, "Das Gerät oder die Datei kann nicht geöffnet werden."},
        {ERROR_DISK_FULL, "Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden."},
        {ERROR_SEM_TIMEOUT, "Das Zeitlimit für die Semaphore wurde erreicht."},
        {ERROR_INSUFFICIENT_BUFFER,
         "Der an einen Systemaufruf übergebene Datenbereich ist zu klein."},
        {ERROR_INVALID_NAME,
         "Die Syntax für den Dateinamen, Verzeichnisnamen oder die Datenträgerbezeichnung ist "
         "falsch."},
        {ERROR_DIR_NOT_EMPTY, "Das Verzeichnis ist nicht leer."},
        {ERROR_BUSY, "Die angeforderte Ressource wird bereits verwendet."},
        {ERROR_ALREADY_EXISTS,
         "Eine Datei kann nicht erstellt werden, wenn sie bereits vorhanden ist."},
        {ERROR_ENVVAR_NOT_FOUND, "Die Umgebungsoption wurde nicht gefunden."},
        {ERROR_FILENAME_EXCED_RANGE, "Der Dateiname oder die Erweiterung ist zu lang."},
        {ERROR_BAD_PIPE, "Der Pipestatus ist ungültig."},
        {ERROR_PIPE_BUSY, "Alle Pipeinstanzen sind ausgelastet."},
        {ERROR_NO_DATA, "Die Pipe wird gerade geschlossen."},
        {ERROR_PIPE_NOT_CONNECTED, "Am anderen Ende der Pipe befindet sich kein Prozess."},
        {ERROR_MORE_DATA, "Weitere Daten sind verfügbar."},
        {WAIT_TIMEOUT, "Der Wartevorgang wurde abgebrochen."},
        {ERROR_NO_MORE_ITEMS, "Es sind keine weiteren Daten vorhanden."},
        {ERROR_DIRECTORY, "Der Verzeichnisname ist ungültig."},
        {ERROR_NOT_OWNER,
         "Es wurde versucht, einen Mutex freizugeben, der nicht dem Aufrufer gehört."},
        {ERROR_PIPE_CONNECTED, "Am anderen Ende der Pipe befindet sich ein Prozess."},
        {ERROR_PIPE_LISTENING,
         "Es wird darauf gewartet, dass ein Prozess das andere Ende der Pipe öffnet."},
        {ERROR_OPERATION_ABORTED, "Der E/A-Vorgang wurde abgebrochen."},
        {ERROR_IO_INCOMPLETE,
         "Das überlappende E/A-Ereignis befindet sich nicht im signalisierten Zustand."},
        {ERROR_IO_PENDING, "Der überlappende E/A-Vorgang wird verarbeitet."},
        {ERROR_NOACCESS, "Ungültiger Zugriff auf den Speicherbereich."},
        {ERROR_BADKEY, "Der Konfigurationsregistrierungsschlüssel ist ungültig."},
        {ERROR_CANTOPEN, "Der Konfigurationsregistrierungsschlüssel konnte nicht geöffnet werden."},
        {ERROR_CANTREAD, "Der Konfigurationsregistrierungsschlüssel konnte nicht gelesen werden."},
        {ERROR_CANTWRITE,
         "Der Konfigurationsregistrierungsschlüssel konnte nicht geschrieben werden."},
        {ERROR_KEY_DELETED, "Der Registrierungsschlüssel wurde zum Löschen markiert."},
        {ERROR_SERVICE_REQUEST_TIMEOUT,
         "Der Dienst antwortete nicht rechtzeitig auf die Start- oder Steueranforderung."},
        {ERROR_SERVICE_ALREADY_RUNNING, "Eine Instanz des Dienstes wird bereits ausgeführt."},
        {ERROR_SERVICE_DISABLED, "Der Dienst kann nicht gestartet werden, da er deaktiviert ist."},
        {ERROR_SERVICE_DOES_NOT_EXIST, "Der angegebene Dienst ist kein installierter Dienst."},
        {ERROR_SERVICE_NOT_ACTIVE, "Der Dienst wurde nicht gestartet."},
        {ERROR_SERVICE_EXISTS, "Der angegebene Dienst ist bereits vorhanden."},
        {ERROR_DEVICE_NOT_CONNECTED, "Das Gerät ist nicht angeschlossen."},
        {ERROR_NOT_FOUND, "Element nicht gefunden."},
        {ERROR_CONNECTION_REFUSED, "Die Verbindung wurde vom Remotesystem abgelehnt."},
        {ERROR_CONNECTION_ABORTED,
         "Die Netzwerkverbindung wurde durch das lokale System getrennt."},
        {ERROR_NOT_ALL_ASSIGNED,
         "Nicht alle Berechtigungen oder Gruppen, auf die verwiesen "
         "wird, sind dem Aufrufer zugewiesen."},
        {ERROR_NO_SUCH_PRIVILEGE, "Ein angegebenes Privileg ist nicht vorhanden."},
        {ERROR_PRIVILEGE_NOT_HELD, "Dem Client fehlt ein erforderliches Recht."},
        {ERROR_INVALID_ACCOUNT_NAME, "Der Name ist kein gültiger Kontoname."},
        {ERROR_USER_EXISTS, "Der angegebene Benutzer ist bereits vorhanden."},
        {ERROR_NO_SUCH_USER, "Der angegebene Benutzer ist nicht vorhanden."},
        {ERROR_LOGON_FAILURE,
         "Anmeldung fehlgeschlagen: unbekannter Benutzername oder falsches Kennwort."},
        {ERROR_NONE_MAPPED,
         "Es wurde keine Zuordnung zwischen Kontennamen und Sicherheitskennungen durchgeführt."},
        {ERROR_TIMEOUT, "Der Vorgang wurde wegen Zeitüberschreitung beendet."},
        {NERR_GroupNotFound, "Der Gruppenname wurde nicht gefunden."},
        {NERR_UserNotFound, "Der Benutzername konnte nicht gefunden werden."},
        {NERR_UserExists, "Das Benutzerkonto ist bereits vorhanden."},
        {WSAEINTR, "Ein blockierender Vorgang wurde unterbrochen."},
        {WSAEACCES,
         "Der Zugriff auf einen Socket war aufgrund der Zugriffsrechte des Sockets unzulässig."},
        {WSAEINVAL, "Ein ungültiges Argument wurde angegeben."},
        {WSAEWOULDBLOCK,
         "Ein nicht blockierender Socketvorgang konnte nicht sofort ausgeführt werden."},
        {WSAEADDRINUSE, "Die Adresse wird bereits verwendet."},
        {WSAEADDRNOTAVAIL, "Die angeforderte Adresse ist in diesem Kontext ungültig."},
        {WSAENETDOWN, "Das Netzwerk ist nicht verfügbar."},
        {WSAENETUNREACH, "Das Netzwerk ist nicht erreichbar."},
        {WSAECONNABORTED,
         "Eine bestehende Verbindung wurde von der Software auf dem Hostcomputer abgebrochen."},
        {WSAECONNRESET, "Eine bestehende Verbindung wurde vom Remotehost geschlossen."},
        {WSAENOTCONN, "Der Socket ist nicht verbunden."},
        {WSAETIMEDOUT, "Die Gegenstelle hat nicht rechtzeitig geantwortet."},
        {WSAECONNREFUSED, "Die Verbindung wurde vom Zielcomputer verweigert."},
        {WSAEHOSTUNREACH, "Der Host ist nicht erreichbar."},
        {WSAHOST_NOT_FOUND, "Der angegebene Host ist unbekannt."},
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
    text = AnsiString(it->second) + "\r\n";
    return true;
}
