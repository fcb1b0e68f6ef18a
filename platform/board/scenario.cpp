/*
 * Follows a growing text file from where the last poll stopped and hands back the rows that begin
 * with one kind word. The inode and byte offset kept between polls tell new rows from old ones and
 * show when the file must be read afresh.
 */
#include "board/scenario.h"

#include "board/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
// getline's buffer, which it may move while it grows.
struct LineBuffer {
    char* data = nullptr;
    size_t capacity = 0;
    ~LineBuffer() { free(data); }
};
}  // namespace

ScenarioReader::ScenarioReader(const char* kind) : m_Kind(kind ? kind : "") {}

void ScenarioReader::reset() {
    m_Offset = 0;
    m_Inode = 0;
}

bool ScenarioReader::poll(std::vector<std::string>* rows) {
    struct stat st;
    if (board_stat(kScenarioPath, &st) != 0) {
        reset();
        return false;
    }
    if (st.st_ino != m_Inode || st.st_size < m_Offset) m_Offset = 0;
    m_Inode = st.st_ino;
    if (st.st_size == m_Offset) return false;
    std::unique_ptr<FILE, FileCloser> f(board_fopen(kScenarioPath, "r"));
    if (!f || fseeko(f.get(), m_Offset, SEEK_SET) != 0) return false;
    bool found = false;
    LineBuffer line;
    ssize_t n;
    while ((n = getline(&line.data, &line.capacity, f.get())) > 0) {
        char* raw = line.data;
        // A line still being written is taken once it is whole.
        if (raw[n - 1] != '\n') break;
        // Counted before the kind is checked, so rows of other kinds are passed over for good. An
        // unfinished line is not counted and is read again from its start.
        m_Offset += n;
        raw[n - 1] = '\0';
        const size_t k = m_Kind.size();
        // The kind must end at a blank or the line's end: for "lanes", the row "lanes 3" gives
        // "3", "lanes" gives an empty text and "lanesX" is skipped.
        if (strncmp(raw, m_Kind.c_str(), k) != 0 || (raw[k] != ' ' && raw[k] != '\t' && raw[k] != '\0')) continue;
        rows->push_back(raw + k + (raw[k] ? 1 : 0));
        found = true;
    }
    return found;
}
