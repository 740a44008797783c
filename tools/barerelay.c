// barerelay: the least a relay between two serial devices can do, as the yardstick the
// control's relay is measured against: one poll() loop that writes whatever it reads from one
// device to the other at once, nothing else.
//
//   barerelay DEVICE1 DEVICE2
//
// Both devices are put in raw mode. Runs until SIGTERM or SIGINT, or until a device hangs up.
// Build: gcc -O2 -o barerelay barerelay.c
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static volatile sig_atomic_t stopping = 0;

static void stop(int signal_number) {
    (void)signal_number;
    stopping = 1;
}

static int open_raw(const char* path) {
    const int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct termios tio;
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

// Writes all of it, waiting for the device to take the rest; a relay that dropped bytes would
// measure nothing.
static int write_all(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, (size_t)size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        data += n;
        size -= n;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s DEVICE1 DEVICE2\n", argv[0]);
        return 2;
    }
    const int fds[2] = {open_raw(argv[1]), open_raw(argv[2])};
    for (int i = 0; i < 2; ++i) {
        if (fds[i] < 0) {
            fprintf(stderr, "barerelay: %s: %s\n", argv[i + 1], strerror(errno));
            return 1;
        }
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    fprintf(stderr, "ready %s <-> %s\n", argv[1], argv[2]);

    char buffer[65536];
    struct pollfd watched[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    while (!stopping) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            perror("barerelay: poll");
            return 1;
        }
        for (int i = 0; i < 2; ++i) {
            if (watched[i].revents & POLLIN) {
                const ssize_t n = read(fds[i], buffer, sizeof buffer);
                if (n > 0 && write_all(fds[1 - i], buffer, n) != 0)
                    return 1;
                if (n == 0)
                    return 0;
            } else if (watched[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                return 0;
            }
        }
    }
    return 0;
}
