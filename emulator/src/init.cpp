// Process 1 of the emulator's guest.
//
// It starts the scenario runner given on its command line and then only
// waits: every termination request sent to it (SIGTERM, SIGINT, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGPWR) is appended to /run/emu/init.log as
//   "signal <number> <CLOCK_MONOTONIC ns> <sender pid>"
// and otherwise ignored, so a scenario can check a reboot sequence and go on.
// Orphans are reaped. When the runner ends, its status is logged, the file
// systems are synced and the guest powers off.
#include "emu.h"

#include <fcntl.h>
#include <sys/reboot.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kRecorded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPWR};

void NoteLine(const std::string &line) {
    emu::Fd fd(open(emu::kInitLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd.ok()) {
        emu::WriteAll(fd.get(), line.data(), line.size());
    }
}

void Handler(int) {}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "emu-init: usage: emu-init RUNNER [ARGS...]\n");
        return 2;
    }
    mkdir(emu::kRunDir, 0755);

    // The kernel drops signals to process 1 that have no handler; install
    // one, then block the signals and take them from a signalfd.
    sigset_t mask;
    sigemptyset(&mask);
    struct sigaction sa {};
    sa.sa_handler = Handler;
    for (int sig : kRecorded) {
        sigaction(sig, &sa, nullptr);
        sigaddset(&mask, sig);
    }
    sigaction(SIGCHLD, &sa, nullptr);
    sigaddset(&mask, SIGCHLD);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    emu::Fd sfd(signalfd(-1, &mask, SFD_CLOEXEC));
    if (!sfd.ok()) {
        std::fprintf(stderr, "emu-init: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    pid_t runner = fork();
    if (runner == 0) {
        sigprocmask(SIG_UNBLOCK, &mask, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : kRecorded) {
            sigaction(sig, &dfl, nullptr);
        }
        sigaction(SIGCHLD, &dfl, nullptr);
        setsid();
        execv(argv[1], argv + 1);
        std::fprintf(stderr, "emu-init: cannot start %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    if (runner < 0) {
        std::fprintf(stderr, "emu-init: fork: %s\n", std::strerror(errno));
    }

    int runnerStatus = -1;
    bool runnerDone = runner < 0;
    while (!runnerDone) {
        signalfd_siginfo si{};
        ssize_t n = read(sfd.get(), &si, sizeof si);
        if (n != static_cast<ssize_t>(sizeof si)) {
            continue;
        }
        if (static_cast<int>(si.ssi_signo) != SIGCHLD) {
            NoteLine("signal " + std::to_string(si.ssi_signo) + " " + std::to_string(emu::MonotonicNs()) + " " +
                     std::to_string(si.ssi_pid) + "\n");
            continue;
        }
        for (;;) {
            int status = 0;
            pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid <= 0) {
                break;
            }
            if (pid == runner) {
                runnerStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                runnerDone = true;
            }
        }
    }
    NoteLine("runner " + std::to_string(runnerStatus) + " " + std::to_string(emu::MonotonicNs()) + "\n");
    std::fprintf(stderr, "emu-init: runner ended with %d, powering off\n", runnerStatus);
    sync();
    reboot(RB_POWER_OFF);
    return 0;
}
