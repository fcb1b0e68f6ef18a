#pragma once
// The console printer of the framework classes: every line is wrapped in an ANSI colour
// escape and a reset, and goes out in one write so that lines of different threads never mix.
// Safe from any thread; a line longer than the 2,048-byte buffer is cut, keeping the reset.

#include <cstdarg>

class CDebug {
public:
    static constexpr int Black = 0;
    static constexpr int Red = 1;
    static constexpr int Green = 2;
    static constexpr int Yellow = 3;
    static constexpr int Blue = 4;
    static constexpr int Magenta = 5;
    static constexpr int Cyan = 6;
    static constexpr int White = 7;
    static constexpr int Default = 9;
    static constexpr int Bold = 1;
    static constexpr int NonBold = 0;

    static constexpr int kLineSize = 2048;

    virtual ~CDebug() = default;

    // Escape "ESC[w;fg;bgm": w is 1 when bold is non-zero, else 22; a colour outside 0..7
    // gives the terminal's default. Returns the length of what was written.
    static int Print(int bold, int foreground, int background, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    static int Print(int foreground, int background, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static int Print(int foreground, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static int Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

private:
    static int Emit(const char* escape, const char* format, va_list ap);
};

// Milliseconds within a 1,000-second window of the wall clock (wraps from 999,999 to 0).
unsigned getMTimeStamp();
// end - start across at most one wrap of getMTimeStamp.
unsigned getMDiff(unsigned start_ts, unsigned end_ts);

// The log line of every class: stamp, class path, function, line, text.
#define DBG_INFO(path, fmt, ...)                                                          \
    CDebug::Print(CDebug::Bold, CDebug::Green, CDebug::Default,                          \
                  "[<<%8d>> %s:%s:%d: info: " fmt "%s\n", getMTimeStamp(), path, __func__, \
                  __LINE__, ##__VA_ARGS__, "")
#define DBG_ERROR(path, fmt, ...)                                                          \
    CDebug::Print(CDebug::Bold, CDebug::Red, CDebug::Default,                             \
                  "[<<%8d>> %s:%s:%d: error: " fmt "%s\n", getMTimeStamp(), path, __func__, \
                  __LINE__, ##__VA_ARGS__, "")
