#pragma once
// An ini-shaped configuration file ("[section]" lines, "key=value" lines, '#' and ';'
// comments) as the kit's MiniGUI.cfg is written. Lines that fit neither form are skipped;
// keys and values are trimmed.

#include <map>
#include <string>

class CEtcFile {
public:
    // Parses text; never fails (a broken line is skipped).
    void Parse(const std::string& text);
    // Reads a device file; false when it does not open.
    bool Load(const char* devpath);

    bool HasSection(const std::string& section) const;
    // 0 (ETC_OK), ETC_SECTIONNOTFOUND or ETC_KEYNOTFOUND.
    int Find(const std::string& section, const std::string& key, std::string* value) const;

private:
    std::map<std::string, std::map<std::string, std::string>> m_Sections;
};
