// The anchor of bench_LinkBench: a minimal C loop that does the link's exchanges of a sized
// download with a UTF-16 name (command 41) over TCP, block by block: the quiet wait of 1 ms
// (poll on the socket and an abort eventfd), one send of the request frame, receives until the
// reply frame is whole, its checks, and the data appended to a 64 kB buffer that is written
// when full. The thread's timer slack is 1 ns, as on the link's threads.
// Errors: each function returns 0, or -1 with nothing raised. Thread: the one that opened it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct link_loop {
    int fd;
    int abort_fd;
    int long_frames;
    unsigned char sequence;
};

// Connects to 127.0.0.1:port with frames of the kind given (1 long, 0 short).
int link_loop_open(struct link_loop* loop, int port, int long_frames);
// Fetches the terminal file name (ASCII) of size bytes into path.
int link_loop_download(struct link_loop* loop, const char* name, unsigned size, const char* path);
void link_loop_close(struct link_loop* loop);

#ifdef __cplusplus
}
#endif
