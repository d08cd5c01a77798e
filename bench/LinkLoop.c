#include "bench/LinkLoop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

enum { FRAME_MAX = 1450, FILE_BUFFER = 65536 };

static unsigned check_value(const unsigned char* p, unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned feedback = (0u - (v >> 15)) & 0x8005u;
        const unsigned shifted = (v << 1) & 0xFFFFu;
        v = ((shifted & 0xFF00u) | ((shifted + p[i]) & 0xFFu)) ^ feedback;
    }
    return v;
}

int link_loop_open(struct link_loop* loop, int port, int long_frames) {
    struct sockaddr_in a;
    const int one = 1;
    const struct timeval timeout = {3, 0};
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    loop->long_frames = long_frames;
    loop->sequence = 0;
    loop->abort_fd = eventfd(0, EFD_CLOEXEC);
    loop->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (loop->fd < 0 || loop->abort_fd < 0 ||
        connect(loop->fd, (struct sockaddr*)&a, sizeof a) != 0) {
        link_loop_close(loop);
        return -1;
    }
    setsockopt(loop->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(loop->fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return 0;
}

void link_loop_close(struct link_loop* loop) {
    if (loop->fd >= 0) close(loop->fd);
    if (loop->abort_fd >= 0) close(loop->abort_fd);
    loop->fd = loop->abort_fd = -1;
}

// The quiet wait before a request: 1 ms without bytes; bytes that came are dropped.
static int quiet(struct link_loop* loop) {
    unsigned char drop[4096];
    for (;;) {
        struct pollfd p[2] = {{loop->fd, POLLIN, 0}, {loop->abort_fd, POLLIN, 0}};
        const int n = poll(p, 2, 1);
        if (n == 0) return 0;
        if (n < 0 || p[1].revents) return -1;
        if (recv(loop->fd, drop, sizeof drop, MSG_DONTWAIT) <= 0) return -1;
    }
}

static int send_frame(struct link_loop* loop, unsigned char command, const unsigned char* payload,
                      unsigned length) {
    unsigned char frame[FRAME_MAX];
    const unsigned field = length + 2;
    const unsigned header = loop->long_frames ? 5 : 3;
    unsigned check;
    frame[0] = 0x02;
    frame[1] = 0x01;
    if (loop->long_frames) {
        frame[2] = 0xFF;
        frame[3] = (unsigned char)field;
        frame[4] = (unsigned char)(field >> 8);
    } else {
        frame[2] = (unsigned char)field;
    }
    frame[header] = command;
    frame[header + 1] = ++loop->sequence;
    memcpy(frame + header + 2, payload, length);
    check = check_value(frame + header, field);
    if (loop->long_frames) {
        frame[header + field] = (unsigned char)check;
        frame[header + field + 1] = (unsigned char)(check >> 8);
    } else {
        frame[header + field] = (unsigned char)(check >> 8);
        frame[header + field + 1] = (unsigned char)check;
    }
    const unsigned total = header + field + 2;
    return send(loop->fd, frame, total, MSG_NOSIGNAL | MSG_DONTWAIT) == (ssize_t)total ? 0 : -1;
}

// The reply to command: its payload and its length, or NULL.
static const unsigned char* receive_frame(struct link_loop* loop, unsigned char command,
                                          unsigned char* frame, unsigned* length) {
    unsigned have = 0, header = 0, field = 0, check;
    for (;;) {
        const ssize_t n = recv(loop->fd, frame + have, FRAME_MAX - have, 0);
        if (n <= 0) return NULL;
        have += (unsigned)n;
        if (frame[0] != 0x02) return NULL;
        if (!header && have >= 3) header = frame[2] == 0xFF ? 5 : 3;
        if (header && !field && have >= header)
            field = header == 5 ? frame[3] | (unsigned)frame[4] << 8 : frame[2];
        if (field && have >= header + field + 2) break;
        if (have >= FRAME_MAX) return NULL;
    }
    if (field < 2) return NULL;
    check = header == 5 ? frame[header + field] | (unsigned)frame[header + field + 1] << 8
                        : (unsigned)frame[header + field] << 8 | frame[header + field + 1];
    if (check != check_value(frame + header, field) || frame[1] != 0x01 ||
        frame[header] != command + 1 || frame[header + 1] != loop->sequence)
        return NULL;
    *length = field - 2;
    return frame + header + 2;
}

static int write_all(int fd, const unsigned char* data, unsigned count) {
    while (count > 0) {
        const ssize_t n = write(fd, data, count);
        if (n <= 0) return -1;
        data += n;
        count -= (unsigned)n;
    }
    return 0;
}

int link_loop_download(struct link_loop* loop, const char* name, unsigned size, const char* path) {
    static unsigned char buffer[FILE_BUFFER];
    unsigned char request[8 + 2 * 256], reply[FRAME_MAX];
    const unsigned maximum = loop->long_frames ? 1439 : 200;
    const unsigned name_bytes = 2 * ((unsigned)strlen(name) + 1);
    unsigned offset = 0, used = 0, i;
    int result = -1;
    if (name_bytes > sizeof request - 8) return -1;
    memset(request, 0, sizeof request);
    for (i = 0; name[i]; ++i) request[8 + 2 * i] = (unsigned char)name[i];
    request[6] = (unsigned char)name_bytes;
    request[7] = (unsigned char)(name_bytes >> 8);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    while (offset < size) {
        const unsigned want = size - offset < maximum ? size - offset : maximum;
        unsigned length, count;
        const unsigned char* payload;
        request[0] = (unsigned char)offset;
        request[1] = (unsigned char)(offset >> 8);
        request[2] = (unsigned char)(offset >> 16);
        request[3] = (unsigned char)(offset >> 24);
        request[4] = (unsigned char)want;
        request[5] = (unsigned char)(want >> 8);
        if (quiet(loop) != 0 || send_frame(loop, 41, request, 8 + name_bytes) != 0) goto done;
        payload = receive_frame(loop, 41, reply, &length);
        if (!payload || length < 2) goto done;
        count = payload[0] | (unsigned)payload[1] << 8;
        if (count + 2 != length || count == 0 || count > want) goto done;
        if (used + count > FILE_BUFFER) {
            if (write_all(fd, buffer, used) != 0) goto done;
            used = 0;
        }
        memcpy(buffer + used, payload + 2, count);
        used += count;
        offset += count;
    }
    result = write_all(fd, buffer, used);
done:
    close(fd);
    return result;
}
