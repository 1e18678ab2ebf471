#pragma once
// Runs a piece of a test as an unprivileged user, so that read-only folders
// and files refuse writes even when the tests run as root.
#include <functional>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs fn in a child process; as root the child first becomes "nobody"
// (uid and gid 65534). Returns fn's result, or -1 when the child failed.
// fn must not use the event loop; it ends with _exit, so nothing of the
// parent is torn down twice.
inline int RunUnprivileged(const std::function<int()>& fn)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(120);
        int r = 121;
        try {
            r = fn();
        } catch (...) {
            r = 122;
        }
        ::_exit(r);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
