#include "framework/system/Logger.h"

#include "board/clock.h"
#include "board/files.h"
#include "fsmanage/fs_card.h"
#include "framework/helper/ClockTimer.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 5;
constexpr int kVersionPatch = 3;
constexpr size_t kTagWidth = 12;
constexpr size_t kEchoSize = 128;
constexpr uint32_t kTickMs = 60000;
constexpr int kWaitMs = 100000;

std::string printable(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '?';
    }
    return out;
}

// The echo fits its 128-byte buffer; a longer line is cut, never the colour reset after it,
// so the console is not left bold green. The file always gets the whole line.
void echo(const std::string& line) {
    static const char kHead[] = "\33[1;32m ";
    static const char kTail[] = " \33[0m\n";
    char buf[kEchoSize];
    size_t room = sizeof buf - (sizeof kHead - 1) - (sizeof kTail - 1) - 1;
    size_t n = line.size() < room ? line.size() : room;
    memcpy(buf, kHead, sizeof kHead - 1);
    memcpy(buf + sizeof kHead - 1, line.data(), n);
    memcpy(buf + sizeof kHead - 1 + n, kTail, sizeof kTail);
    fputs(buf, stdout);
    fflush(stdout);
}
}  // namespace

std::mutex logger::guard;
logger* logger::m_pLogger = nullptr;

logger::logger() {
    OnCreate();
    Start(0, 0);
}

logger::~logger() { OnDestroy(); }

int logger::OnCreate() {
    CThread::OnCreate();
    SetClassname("vexmora/device/Logger");
    if (!m_pTimer) m_pTimer = std::make_unique<CClockTimer>();
    return 0;
}

void logger::OnDestroy() {
    // The timer goes first: stopping it releases the long wait in Run, so the join that
    // follows does not sit out the rest of a 100-second wait.
    if (m_pTimer) m_pTimer->Stop();
    CThread::OnDestroy();
    m_pTimer.reset();
}

int logger::OnInit() { return CThread::OnInit(); }

int logger::OnExit() { return CThread::OnExit(); }

void logger::Run() {
    m_pTimer->Start(kTickMs, true);
    while (!m_bQuit && m_pTimer->IsRunning()) m_pTimer->Wait(kWaitMs);
}

logger* logger::get() {
    static std::once_flag once;
    std::call_once(once, [] { m_pLogger = new logger(); });
    return m_pLogger;
}

std::string logger::Timestamp() {
    time_t now = board_time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    char text[32];
    strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm);
    return text;
}

void logger::Write(const std::string& tag, const std::string& text) {
    std::lock_guard<std::mutex> lock(guard);
    std::string padded = printable(tag);
    if (padded.size() < kTagWidth) padded.resize(kTagWidth, ' ');   // a longer tag stays whole
    Write(Timestamp() + " [" + padded + "] " + printable(text) + "\n");
}

void logger::Write(const std::string& line) {
    if (fs_sdcard_get_mount() != 1) return;
    FILE* f = board_fopen(logfile, "a");
    if (!f) {
        printf("Couldn't open file named %s\n", logfile);
        fflush(stdout);
        return;
    }
    fwrite(line.data(), 1, line.size(), f);
    fflush(f);
    echo(line);
    fclose(f);
}

void logger::On() {
    char text[64];
    snprintf(text, sizeof text, "V:%d.%02d.%02d LOGGING START", kVersionMajor, kVersionMinor,
             kVersionPatch);
    Write("BOOTUP", text);
}
