#include "serial/RealtimeIo.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The threads that run real-time, by thread id; a plain array, since the signal handler reads it.
std::array<std::atomic<pid_t>, 64> g_granted{};
std::atomic<int> g_fallbacks{0};

void makeOrdinary(pid_t tid) {
    sched_param param{};
    param.sched_priority = 0;
    (void)sched_setscheduler(tid, SCHED_OTHER | SCHED_RESET_ON_FORK, &param);
}

// The kernel sends SIGXCPU to the process, not to the thread over its budget, so every
// real-time I/O thread falls back; each asks again at its port's next open.
extern "C" void overBudget(int) {
    const int savedErrno = errno;
    for (std::atomic<pid_t>& slot : g_granted) {
        if (const pid_t tid = slot.exchange(0); tid != 0) {
            makeOrdinary(tid);
            g_fallbacks.fetch_add(1);
        }
    }
    errno = savedErrno;
}

void installFallback() {
    struct sigaction action {};
    action.sa_handler = overBudget;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGXCPU, &action, nullptr);
}

// Set at every request: the kernel moves the soft limit a second on each time it is reached.
void limitRealtimeRun() {
    rlimit limit{};
    getrlimit(RLIMIT_RTTIME, &limit);
    // A finite hard limit kills the process when reached: the fall back comes well before it.
    rlim_t budget = RealtimeIo::budgetUs;
    if (limit.rlim_max != RLIM_INFINITY)
        budget = std::min<rlim_t>(budget, limit.rlim_max / 2);
    if (limit.rlim_cur != budget) {
        limit.rlim_cur = budget;
        setrlimit(RLIMIT_RTTIME, &limit);
    }
}

bool roundRobin(int prio) {
    sched_param param{};
    param.sched_priority = prio;
    // A process the user starts from Quillon does not inherit the priority.
    return sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
}

// The priority an unprivileged user may take: RLIMIT_RTPRIO, 0 for none.
int permittedPriority() {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0)
        return 0;
    return int(std::min<rlim_t>(limit.rlim_cur, RealtimeIo::priority));
}

// The fall back, set up once a thread runs real-time, so that a process that never does keeps
// its limits and SIGXCPU as they were.
void guardRealtimeRun() {
    static std::once_flag installed;
    std::call_once(installed, installFallback);
    limitRealtimeRun();
}

} // namespace

namespace RealtimeIo {

bool request() {
    const pid_t tid = gettid();
    // Registered first, so that a fall back that comes at once finds the thread.
    std::atomic<pid_t>* slot = nullptr;
    for (std::atomic<pid_t>& candidate : g_granted) {
        pid_t none = 0;
        if (candidate.compare_exchange_strong(none, tid)) {
            slot = &candidate;
            break;
        }
    }
    if (!slot)
        return false;
    const int permitted = permittedPriority();
    if (roundRobin(priority) || (permitted > 0 && roundRobin(permitted))) {
        guardRealtimeRun();
        return true;
    }
    slot->store(0);
    return false;
}

void release() {
    const pid_t tid = gettid();
    for (std::atomic<pid_t>& slot : g_granted) {
        pid_t mine = tid;
        if (slot.compare_exchange_strong(mine, 0))
            makeOrdinary(0);
    }
}

bool active() {
    const int policy = sched_getscheduler(0);
    return policy >= 0 && (policy & ~SCHED_RESET_ON_FORK) == SCHED_RR;
}

int fallbacks() {
    return g_fallbacks.load();
}

} // namespace RealtimeIo
