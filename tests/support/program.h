#pragma once
// Starts the recorder program in a sandbox root and talks to it as a user would: its
// console output, its exit status, the files it leaves.

#include <string>
#include <sys/types.h>
#include <vector>

class Program {
public:
    // argv[0] is run with the sandbox variables set for root; extra "NAME=value" entries
    // are added to its environment. With input, its standard input is a pipe that
    // write_input fills (else /dev/null). It runs in a process group of its own, which the
    // destructor kills whole when the program has not been waited for.
    Program(const std::string& root, const std::vector<std::string>& argv,
            const std::vector<std::string>& env = {}, bool input = false);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return m_Pid > 0; }
    pid_t pid() const { return m_Pid; }
    // Waits until the console output holds text; false after timeout_ms.
    bool wait_for_output(const std::string& text, int timeout_ms);
    // Writes text to the standard input pipe; false without one or when it is closed.
    bool write_input(const std::string& text);
    // Ends the standard input pipe, as a program that reads it to its end needs before it
    // can stop.
    void close_input();
    // Exit status (or 128 + signal), -1 when it did not end within timeout_ms.
    int wait_exit(int timeout_ms);
    const std::string& output() const { return m_Output; }
    // Reads what the console holds, waiting up to timeout_ms for the first of it.
    void read_output(int timeout_ms) { drain(timeout_ms); }

private:
    void drain(int timeout_ms);

    pid_t m_Pid = -1;
    int m_Out = -1;
    int m_In = -1;
    int m_Status = -1;
    std::string m_Output;
};

// The recorder program's path in the build tree.
std::string program_path();

// The console so far, read on for a moment first: a program whose console is not read stalls
// once its pipe is full.
const std::string& console(Program& prog);
// The console's last 4000 characters, for a failed check's message.
std::string tail(const Program& prog);
