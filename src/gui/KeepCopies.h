#pragma once
// The keep folder's rules and the desktop's pending keep copies of strong collisions.
// A keep copy is a recording copied into /mnt/sdcard/Keep under its own name with the folder
// tag (characters 16 to 18) replaced by "KEP"; each copy first deletes the oldest keep file,
// so the folder keeps its number of files: one out, one in. The ordinary rotation of
// recordings never empties that folder.
// The pending copies are process-wide, so a delayed copy that runs after the desktop has
// gone still finds them; one lock guards both lists, which the main thread, the LED update
// and the delayed copies all reach. Copies run by file operations on threads of their own,
// never through a shell.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// The keep folder's device path.
constexpr const char* kKeepFolder = "/mnt/sdcard/Keep";
// Shortest recording name that carries a folder tag (characters 16 to 18).
constexpr size_t kTaggedNameLength = 19;
// Delay from a collision's notice to its copy, when the event file is complete.
constexpr int kDualSaveDelayMs = 61000;

// The names of the regular files of a folder, in the order the folder gives them; an
// unreadable folder gives none.
std::vector<std::string> directoryList(const char* dirName);

// Deletes the name-wise first regular file of the keep folder, which is the oldest, and
// waits for it. 0 when one was deleted, -1 when there was none or it could not be deleted.
int preRemoveKeepFile();

// The copy's name of a recording's base name: characters 16 to 18 become "KEP". False for a
// name too short to carry the tag.
bool keepCopyName(const std::string& name, std::string* copy);

// Whether a path lies in the keep folder.
bool isInKeepFolder(const std::string& path);

class CKeepCopies {
public:
    // Keeps a copy of a recording in the keep folder: a name that cannot carry the tag gets
    // only a log line; a recording of the keep folder itself is kept already and nothing is
    // deleted or written. Otherwise the oldest keep file is deleted and the copy started on
    // a thread of its own, not awaited. 0 when a copy started, -1 otherwise.
    static int KeepNow(const std::string& fullPath, const std::string& name);

    // Appends a recording to the pending copies (both lists in step).
    static void Queue(const std::string& fullPath, const std::string& name);
    // The desktop's MSG_DUALSAVE: nothing while a high collision is being taken by the LED
    // update; else the recording now written is queued when a second high collision asked
    // for it, and a delayed copy is scheduled in every case.
    static void OnDualSave();
    // The delayed copy: takes the oldest pending entry and keeps it; without one nothing
    // happens, so no keep file goes without a copy taking its place.
    static void laterCall_DualSave_DeskTop(int num);

    // The pending entries (full paths), oldest first.
    static std::vector<std::string> Pending();
    static void Clear();
    // Waits until no copy is running, at most timeout_ms; true when none is.
    static bool WaitIdle(int timeout_ms);

private:
    static void RunCopy(std::string from, std::string to);

    static std::mutex s_Lock;
    static std::vector<std::string> m_collisionFilefullPaths;
    static std::vector<std::string> m_collisionFileNames;
    static std::mutex s_CopyLock;
    static std::condition_variable s_CopyDone;
    static int s_Copying;
};
