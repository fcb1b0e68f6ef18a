/*
 * Prepares a sandbox root by running the project's script as a child process and waiting for it,
 * and picks a message-queue key base for this process. Both hand their settings on through
 * environment variables, so they must run before whatever reads those.
 */
#include "sandbox_root.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

bool dir_empty_or_missing(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    // A directory that cannot be opened counts as empty, which sends a missing root to the script.
    if (!d) return true;
    bool empty = true;
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) {
            empty = false;
            break;
        }
    }
    closedir(d);
    return empty;
}

int prepare_root(const std::string& root) {
    std::string script = std::string(VEXMORA_SOURCE_DIR) + "/scripts/prepare-root.sh";
    setenv("VEXMORA_BUILD", VEXMORA_BINARY_DIR, 1);
    char* args[] = {const_cast<char*>("/bin/bash"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(root.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/bash", nullptr, nullptr, args, environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    // A script ended by a signal counts as failed too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

}  // namespace

int prepare_root_if_empty(const std::string& root) {
    return dir_empty_or_missing(root) ? prepare_root(root) : 0;
}

void choose_ipc_key_base(int first) {
    if (getenv("VEXMORA_IPC_KEY_BASE")) return;
    // Pid 5000 gets slot 904, so first + 57856. Slots are 64 keys apart and repeat for pids 4096
    // apart.
    std::string base = std::to_string(first + (getpid() % 4096) * 64);
    setenv("VEXMORA_IPC_KEY_BASE", base.c_str(), 1);
}
