/*
 * Copies recordings into the keep folder and holds the queue of copies that wait for their file to
 * be finished. OnDualSave may queue the current recording and schedules a delayed call, which
 * takes the front entry and passes it to KeepNow. That makes room and starts a detached thread for
 * the copying. s_Lock guards the two queue lists and s_CopyLock the count of running copies, and
 * neither is held during file work.
 */
#include "gui/KeepCopies.h"

#include "board/files.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/tools/Tools.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace {
constexpr const char* kPath = "vexmora/gui/tuvo/QDesktop";

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsRegularFile(const std::string& dir, const struct dirent* entry) {
    if (entry->d_type == DT_REG) return true;
    // Some file systems report no entry type, and only then is the file asked for it with a stat
    // call.
    if (entry->d_type != DT_UNKNOWN) return false;
    struct stat st;
    return board_stat((dir + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

std::vector<std::string> directoryList(const char* dirName) {
    std::vector<std::string> names;
    DIR* dir = dirName ? board_opendir(dirName) : nullptr;
    if (!dir) return names;
    while (const struct dirent* entry = readdir(dir))
        if (IsRegularFile(dirName, entry)) names.emplace_back(entry->d_name);
    closedir(dir);
    return names;
}

int preRemoveKeepFile() {
    std::vector<std::string> names = directoryList(kKeepFolder);
    if (names.empty()) return -1;
    const std::string oldest = *std::min_element(names.begin(), names.end());
    return board_unlink((std::string(kKeepFolder) + "/" + oldest).c_str()) == 0 ? 0 : -1;
}

bool keepCopyName(const std::string& name, std::string* copy) {
    if (name.size() < kTaggedNameLength) return false;
    *copy = name;
    // The 19-character name 0123456789abcdefEVT becomes 0123456789abcdefKEP, and whatever follows
    // the tag stays. The length test above guarantees that all three characters are there to
    // replace.
    copy->replace(16, 3, "KEP");
    return true;
}

bool isInKeepFolder(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return false;
    std::string dir = path.substr(0, slash);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // The comparison is by text after trailing slashes are cut, so a file in a sub-folder of the
    // keep folder does not count as being in it.
    return dir == kKeepFolder;
}

std::mutex CKeepCopies::s_Lock;
std::vector<std::string> CKeepCopies::m_collisionFilefullPaths;
std::vector<std::string> CKeepCopies::m_collisionFileNames;
std::mutex CKeepCopies::s_CopyLock;
std::condition_variable CKeepCopies::s_CopyDone;
int CKeepCopies::s_Copying = 0;

int CKeepCopies::KeepNow(const std::string& fullPath, const std::string& name) {
    std::string copyName;
    if (!keepCopyName(name, &copyName)) {
        DBG_ERROR(kPath, "no keep copy of %s: the name carries no folder tag", name.c_str());
        return -1;
    }
    // A keep file is kept already; deleting the oldest could remove it, and its copy's name
    // is its own, so writing it would truncate the recording.
    if (isInKeepFolder(fullPath)) {
        DBG_INFO(kPath, "%s is a keep file already", fullPath.c_str());
        return -1;
    }
    // The result is not needed: with an empty keep folder nothing is deleted and the copy still
    // goes ahead.
    preRemoveKeepFile();
    const std::string target = std::string(kKeepFolder) + "/" + copyName;
    DBG_INFO(kPath, "keep copy %s -> %s", fullPath.c_str(), copyName.c_str());
    {
        std::lock_guard<std::mutex> held(s_CopyLock);
        // Counted before the thread exists, so that a WaitIdle right after this call cannot find
        // zero while the copy is still about to start.
        ++s_Copying;
    }
    try {
        std::thread(RunCopy, fullPath, target).detach();
    } catch (const std::system_error& e) {
        DBG_ERROR(kPath, "cannot start the keep copy: %s", e.what());
        std::lock_guard<std::mutex> held(s_CopyLock);
        // No thread will run RunCopy for this entry, so the count is taken back here; otherwise
        // WaitIdle would run into its timeout each time.
        --s_Copying;
        s_CopyDone.notify_all();
        return -1;
    }
    return 0;
}

// Works on strings of its own, because the detached thread may outlive those of the caller. The
// count goes down after a failed copy too.
void CKeepCopies::RunCopy(std::string from, std::string to) {
    if (board_copy_file(from.c_str(), to.c_str()) != 0)
        DBG_ERROR(kPath, "keep copy of %s failed: %s", from.c_str(), strerror(errno));
    std::lock_guard<std::mutex> held(s_CopyLock);
    --s_Copying;
    s_CopyDone.notify_all();
}

void CKeepCopies::Queue(const std::string& fullPath, const std::string& name) {
    std::lock_guard<std::mutex> held(s_Lock);
    m_collisionFilefullPaths.push_back(fullPath);
    m_collisionFileNames.push_back(name);
}

void CKeepCopies::OnDualSave() {
    if (Environment::m_FlagHighColli) return;
    // The exchange reads and clears the request in one step, so one request queues one recording.
    if (Environment::g_FlagHighSecondColli.exchange(false))
        Queue(Environment::g_NowFileFullPath.Get(), Environment::g_NowFileName.Get());
    later(kDualSaveDelayMs, true, laterCall_DualSave_DeskTop, 0);
}

void CKeepCopies::laterCall_DualSave_DeskTop(int) {
    std::string path, name;
    {
        // The lock ends with this block, before KeepNow touches the card, so that Queue is not
        // held up by file work.
        std::lock_guard<std::mutex> held(s_Lock);
        if (m_collisionFilefullPaths.empty()) return;
        path = m_collisionFilefullPaths.front();
        name = m_collisionFileNames.front();
        m_collisionFilefullPaths.erase(m_collisionFilefullPaths.begin());
        m_collisionFileNames.erase(m_collisionFileNames.begin());
    }
    KeepNow(path, name);
}

std::vector<std::string> CKeepCopies::Pending() {
    std::lock_guard<std::mutex> held(s_Lock);
    return m_collisionFilefullPaths;
}

void CKeepCopies::Clear() {
    std::lock_guard<std::mutex> held(s_Lock);
    m_collisionFilefullPaths.clear();
    m_collisionFileNames.clear();
}

bool CKeepCopies::WaitIdle(int timeout_ms) {
    std::unique_lock<std::mutex> held(s_CopyLock);
    // An idle state returns true at once, and the condition is tested again when the time runs
    // out.
    return s_CopyDone.wait_for(held, std::chrono::milliseconds(timeout_ms), [] { return s_Copying == 0; });
}
