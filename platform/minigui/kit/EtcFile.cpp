/*
 * Turns ini-shaped text into a map of sections, each holding its keys and values, and answers
 * look-ups from that map. Load reads the device file in blocks and passes the text to Parse, which
 * discards what an earlier call had stored; the look-ups then just read the result. Nothing here
 * locks, so threads sharing one object must order their calls themselves.
 */
#include "kit/EtcFile.h"

#include "board/files.h"
#include "minigui/minigui.h"

#include <cstdio>
#include <memory>
#include <sstream>

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The kit's configuration is small; anything bigger is not a configuration file.
constexpr size_t kMaxFile = 1 << 20;

}  // namespace

void CEtcFile::Parse(const std::string& text) {
    m_Sections.clear();
    std::istringstream in(text);
    std::string line;
    std::string section;
    bool inSection = false;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            if (close == std::string::npos) {
                // Keys after a broken header are dropped until the next good one, so they do not
                // land in the section before it.
                inSection = false;
                continue;
            }
            section = Trim(t.substr(1, close - 1));
            inSection = true;
            // Creates the section even when no key follows; a repeated header keeps the keys
            // already read.
            m_Sections[section];
            continue;
        }
        size_t eq = t.find('=');
        if (!inSection || eq == std::string::npos || eq == 0) continue;
        std::string key = Trim(t.substr(0, eq));
        if (key.empty()) continue;
        // The first '=' splits the line: "a = b=c" stores "b=c" under "a". A repeated key takes
        // the later value.
        m_Sections[section][key] = Trim(t.substr(eq + 1));
    }
}

bool CEtcFile::Load(const char* devpath) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(board_fopen(devpath, "r"), fclose);
    if (!f) return false;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f.get())) > 0 && text.size() < kMaxFile) text.append(buf, n);
    Parse(text);
    return true;
}

bool CEtcFile::HasSection(const std::string& section) const {
    return m_Sections.count(section) != 0;
}

int CEtcFile::Find(const std::string& section, const std::string& key, std::string* value) const {
    auto s = m_Sections.find(section);
    if (s == m_Sections.end()) return ETC_SECTIONNOTFOUND;
    auto k = s->second.find(key);
    if (k == s->second.end()) return ETC_KEYNOTFOUND;
    if (value) *value = k->second;
    return ETC_OK;
}
