/*
 * Runs a program as a child process with its standard output and error joined in one pipe. Nothing
 * reads that pipe in the background: drain does it, called from the waits and read_output, and
 * adds to m_Output. m_Status stays negative until wait_exit has reaped the child, which also tells
 * the destructor whether there is still something to kill. m_Out and m_In are -1 once closed.
 */
#include "support/program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

std::string program_path() { return VEXMORA_BINARY_DIR "/src/vexmora"; }

Program::Program(const std::string& root, const std::vector<std::string>& argv,
                 const std::vector<std::string>& env, bool input) {
    // The given variables and the root replace the inherited ones of the same names: the
    // program's getenv would take the first of two.
    std::vector<std::string> given = env;
    given.push_back("VEXMORA_ROOT=" + root);
    auto given_name = [&](const char* e) {
        for (const std::string& g : given) {
            // The compared length includes the equals sign, so a given "A=1" replaces "A=2" but
            // not "AB=2"; an entry without one gives n = 0 and replaces nothing.
            const size_t n = g.find('=') + 1;
            if (n > 0 && strncmp(e, g.c_str(), n) == 0) return true;
        }
        return false;
    };
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        if (!given_name(*e)) envs.push_back(*e);
    }
    for (const std::string& g : given) envs.push_back(g);
    // Pointers are taken only after envs is complete, since a later push_back could move the
    // strings they point into.
    std::vector<char*> cenv, cargv;
    for (std::string& e : envs) cenv.push_back(&e[0]);
    cenv.push_back(nullptr);
    std::vector<std::string> args = argv;
    for (std::string& a : args) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 lose
    // the flag and stay open. A child holding its own input's write end would never see that input
    // end.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    int in[2] = {-1, -1};
    // A write to a program that has ended must fail, not end the test binary.
    if (input) signal(SIGPIPE, SIG_IGN);
    if (input && pipe2(in, O_CLOEXEC) != 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (input)
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    // A group of its own, so that what it starts (the recorder under board-sim, the shell's
    // commands) ends with it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    if (posix_spawnp(&m_Pid, cargv[0], &fa, &attr, cargv.data(), cenv.data()) != 0) m_Pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    // With this copy open, reading would never reach end of file after the child has ended.
    close(fds[1]);
    m_Out = fds[0];
    if (input) {
        // The parent must not keep a read end, or writing to an ended program would fill the pipe
        // and block instead of failing.
        close(in[0]);
        m_In = in[1];
    }
}

Program::~Program() {
    if (m_Pid > 0 && m_Status < 0) {
        // The negative pid addresses the whole process group. After wait_exit has reaped the child
        // its pid may be reused, so no signal is sent then.
        kill(-m_Pid, SIGKILL);
        waitpid(m_Pid, nullptr, 0);
    }
    if (m_Out >= 0) close(m_Out);
    close_input();
}

void Program::close_input() {
    if (m_In >= 0) close(m_In);
    m_In = -1;
}

bool Program::write_input(const std::string& text) {
    if (m_In < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(m_In, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void Program::drain(int timeout_ms) {
    if (m_Out < 0) return;
    struct pollfd p = {m_Out, POLLIN, 0};
    // A hangup also wakes poll, though only POLLIN is asked for, so the read below then gets 0 and
    // closes the pipe.
    if (poll(&p, 1, timeout_ms) <= 0) return;
    char buf[4096];
    ssize_t n = read(m_Out, buf, sizeof buf);
    if (n > 0) m_Output.append(buf, static_cast<size_t>(n));
    if (n == 0) {
        close(m_Out);
        m_Out = -1;
    }
}

bool Program::wait_for_output(const std::string& text, int timeout_ms) {
    int64_t end = now_ms() + timeout_ms;
    while (m_Output.find(text) == std::string::npos) {
        int64_t left = end - now_ms();
        if (left <= 0 || m_Out < 0) return m_Output.find(text) != std::string::npos;
        drain(static_cast<int>(left));
    }
    return true;
}

int Program::wait_exit(int timeout_ms) {
    if (m_Pid <= 0) return -1;
    int64_t end = now_ms() + timeout_ms;
    // Output is read between the checks because a child blocked on a full pipe could not exit. A
    // later call finds m_Status set and returns it without waiting for the child again.
    while (m_Status < 0) {
        int status;
        pid_t r = waitpid(m_Pid, &status, WNOHANG);
        if (r == m_Pid) {
            // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
            m_Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (now_ms() >= end) return -1;
        drain(20);
    }
    while (m_Out >= 0) drain(100);
    return m_Status;
}

const std::string& console(Program& prog) {
    // A text the program never prints: the wait only reads what comes within 20 ms.
    prog.wait_for_output(std::string(1, '\x01'), 20);
    return prog.output();
}

std::string tail(const Program& prog) {
    const std::string& out = prog.output();
    return out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
}
