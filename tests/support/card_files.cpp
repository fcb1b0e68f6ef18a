/*
 * Reads a folder's names and the event log back from a sandbox root, afresh on each call, so the
 * result holds what the program had written by that moment.
 */
#include "support/card_files.h"

#include <algorithm>
#include <dirent.h>
#include <sstream>

std::vector<std::string> files_in(const TestRoot& root, const char* folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(root.path(folder).c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> event_log(const TestRoot& root) {
    std::vector<std::string> out;
    std::istringstream in(root.read("/mnt/sdcard/Configs/vexmora.log"));
    for (std::string line; std::getline(in, line);) {
        const size_t open = line.find('['), close = line.find(']');
        // A line caught while the program writes it may end at its tag.
        if (open == std::string::npos || close == std::string::npos || close < open || close + 2 > line.size()) continue;
        std::string tag = line.substr(open + 1, close - open - 1);
        // The tag loses its padding; for a tag of blanks only, find_last_not_of gives npos, npos +
        // 1 wraps to 0, and erase empties it.
        tag.erase(tag.find_last_not_of(' ') + 1);
        out.push_back(tag + " " + line.substr(close + 2));
    }
    return out;
}
