/*
 * Runs reference programs without a shell: FindTool resolves a name on the search path, RunTool
 * starts it with posix_spawn, reads standard input from /dev/null, and collects standard output
 * and error through two pipes into a ToolRun. HaveTool and MissingTool are built on FindTool, and
 * Words and Concat build argument lists. Any failure before the spawn returns a ToolRun with
 * Started false, which Describe reports as not started.
 */
#include "ToolRunner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::string ToolRun::Describe() const
{
    if (!Started)
        return "the program could not be started";
    // A negative ExitCode is what RunTool stores for a program that did not exit normally.
    std::string s = ExitCode >= 0 ? "exit status " + std::to_string(ExitCode) : std::string("ended on a signal");
    if (!Err.empty())
        s += ": " + Err;
    return s;
}

std::string FindTool(const std::string& name)
{
    // A name holding a slash is a path: it is checked for execute permission only, and no search
    // is made.
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t from = 0;
    // The test is <= so that a trailing colon still yields a last, empty entry; "/bin:" checks
    // "/bin" and then ".".
    while (from <= dirs.size()) {
        size_t to = dirs.find(':', from);
        if (to == std::string::npos)
            to = dirs.size();
        // An empty entry, as in "a::b", stands for the current folder.
        const std::string dir = to > from ? dirs.substr(from, to - from) : std::string(".");
        const std::string candidate = dir + "/" + name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = to + 1;
    }
    return {};
}

std::vector<std::string> Words(const std::string& options)
{
    std::vector<std::string> words;
    size_t from = 0;
    // Runs of spaces are skipped, so "-a  -b" gives {"-a", "-b"}; when the last word ends the
    // string, from becomes npos and the search ends the loop.
    while ((from = options.find_first_not_of(' ', from)) != std::string::npos) {
        const size_t to = options.find(' ', from);
        words.push_back(options.substr(from, to == std::string::npos ? std::string::npos : to - from));
        from = to;
    }
    return words;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string MissingTool(const std::vector<std::string>& names)
{
    // Names are checked in the order given; an empty list gives "".
    for (const std::string& n : names)
        if (!HaveTool(n))
            return n;
    return {};
}

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args)
{
    ToolRun r;
    const std::string exe = FindTool(program);
    if (exe.empty())
        return r;

    int out[2], err[2];
    // Close-on-exec keeps the pipe ends out of the child, which gets only its dup2 copies on
    // descriptors 1 and 2.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return r;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return r;
    }
    std::vector<char*> argv;
    // argv[0] is the name as given, not the resolved path that is executed.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With input from /dev/null, a program that reads standard input sees end of file at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent closes its write ends whatever the spawn's result, so that read returns 0 once
    // the child, the only other holder, exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return r;
    }
    r.Started = true;

    // Both outputs are drained together, so that a program filling one pipe
    // never waits on the other.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.Out, &r.Err};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        // The poll has no time limit; an interrupted poll is retried, and any other error stops
        // reading, leaving the remaining ends to be closed below.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            // A ready end is read once per wakeup; 0 (end of file) or an error other than EINTR
            // closes it and counts it down.
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    int status = 0;
    // The child is always waited for, with retries on EINTR, so no zombie is left.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}
