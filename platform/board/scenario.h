#pragma once
// The scenario file "/run/scenario" under the root: rows, one a line, that the board
// simulator appends for the stand-ins ("lanes ..." for the camera's road, "objects ..." for
// the post-processing library's detections), so that a script moves both with one key. Each
// stand-in keeps a reader of its own kind of row; a row takes effect when its reader first
// sees it. A file that shrank or was replaced is read again from its start.
// One reader belongs to one thread at a time.

#include <string>
#include <sys/types.h>
#include <vector>

constexpr const char* kScenarioPath = "/run/scenario";

class ScenarioReader {
public:
    explicit ScenarioReader(const char* kind);

    // Appends the rows of its kind that were added since the last call, oldest first, each
    // as the text after the kind word; true when there were any.
    bool poll(std::vector<std::string>* rows);
    // Forgets what was read: the next poll reads the file from its start.
    void reset();

private:
    std::string m_Kind;
    off_t m_Offset = 0;
    ino_t m_Inode = 0;
};
