#pragma once
// A file descriptor closed when its holder goes: every descriptor the program opens is held
// by one, so that no return path leaks it.

#include <unistd.h>

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_Fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_Fd; }
    bool valid() const { return m_Fd >= 0; }
    void reset(int fd = -1) {
        if (m_Fd >= 0) ::close(m_Fd);
        m_Fd = fd;
    }
    // Hands the descriptor to the caller, who closes it.
    int release() {
        int fd = m_Fd;
        m_Fd = -1;
        return fd;
    }

private:
    int m_Fd;
};
