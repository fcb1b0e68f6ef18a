#include "kit/SnapshotWatch.h"

#include "board/files.h"
#include "board/root.h"
#include "minigui/host.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {
constexpr const char* kRequest = "/run/snapshot";
constexpr const char* kFolder = "/run";
}  // namespace

int kit_snapshot_watch() {
    if (board_access(kRequest, F_OK) != 0) return 0;
    // screen.png, and the display engine's pictures where it adds its own, all of one moment.
    const std::string folder = board_path(kFolder);
    int rc = 0;
    if (folder.empty() || mg_snapshot_request(folder.c_str()) != 0) {
        fprintf(stderr, "minigui: cannot write the pictures of %s\n", kRequest);
        rc = -1;
    }
    board_unlink(kRequest);
    return rc;
}
