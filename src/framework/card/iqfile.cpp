/*
 * Installs one image-tuning file by reading it wholly into memory, checking it and writing it out
 * under the fixed name in /tmp. The target is touched only in the last step, so a failure before
 * that leaves the previous file in use. The two element helpers at the end work on a document the
 * caller has loaded and share nothing with the copy.
 */
#include "framework/card/iqfile.h"

#include "board/files.h"
#include "board/unique_fd.h"
#include "framework/board/board_services.h"
#include "framework/helper/Debug.h"
#include "framework/settings/SysParam.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {
constexpr const char* kPath = "vexmora/tools/IQFile";
constexpr const char* kBase = "jxf22_LA6111PA.xml";
constexpr const char* kCardFolder = "/mnt/sdcard/IQ";
constexpr const char* kBuiltinFolder = "/vexmora/etc/IQ/";
// The index is the mode: mode 2 with a card folder reads /mnt/sdcard/IQ/PRO_jxf22_LA6111PA.xml.
// The last, empty entry selects the plain name.
const char* const kVariants[] = {"SD1_", "NUM_", "PRO_", "NV_", ""};
constexpr int kModes = sizeof kVariants / sizeof kVariants[0];
// Far above any tuning file; a larger file on the card is no tuning file.
constexpr size_t kMaxTuningSize = 1024 * 1024;


bool read_source(const std::string& path, std::string* data) {
    UniqueFd fd(board_open(path.c_str(), O_RDONLY));
    if (fd.get() < 0) return false;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        data->append(buf, static_cast<size_t>(n));
        // Tested after each block, so memory use stays within one 64 KiB block of the limit
        // however large the file is.
        if (data->size() > kMaxTuningSize) return false;
    }
}

// Writes the file beside its target and renames it over, so that the camera stack never
// reads half a file.
bool install(const std::string& target, const std::string& data) {
    std::string temp = target + ".tmp";
    // Comparing the count also catches a short write, as on a full /tmp. The temporary name lies
    // in the target's folder because a rename cannot cross file systems.
    if (board_write_file(temp.c_str(), data.data(), data.size(), false) != static_cast<int>(data.size()) ||
        board_rename(temp.c_str(), target.c_str()) != 0) {
        board_unlink(temp.c_str());
        return false;
    }
    return true;
}
}  // namespace

int IQfileSet(int mode) {
    if (mode < 0 || mode >= kModes) {
        DBG_ERROR(kPath, "no image-tuning file for mode %d", mode);
        return -1;
    }
    // The folder alone decides the source. If the card has it but lacks the wanted variant, the
    // call fails and does not turn to the built-in file.
    bool from_card = isDirectory(kCardFolder) != 0;
    std::string folder = from_card ? std::string(kCardFolder) + "/" : kBuiltinFolder;
    std::string source = folder + kVariants[mode] + kBase;
    std::string target = std::string("/tmp/") + kBase;
    printf("/bin/cp -f %s%s%s /tmp/%s\n", folder.c_str(), kVariants[mode], kBase, kBase);

    std::string data;
    if (!read_source(source, &data)) {
        DBG_ERROR(kPath, "cannot read %s", source.c_str());
        return kIQCopyFailed;
    }
    if (from_card) {
        tinyxml2::XMLDocument doc;
        // Parses the same bytes that are installed afterwards, so a change of the card file in
        // between cannot slip past the check.
        if (doc.Parse(data.data(), data.size()) != tinyxml2::XML_SUCCESS) {
            DBG_ERROR(kPath, "%s is no tuning file: %s", source.c_str(), doc.ErrorStr());
            return kIQCopyFailed;
        }
    }
    if (!install(target, data)) {
        DBG_ERROR(kPath, "cannot write %s", target.c_str());
        return kIQCopyFailed;
    }
    return 0;
}

int IQfileCall() {
    int mode = isDirectory(kCardFolder) ? 4 : getNandConfig()->camFBright;
    return IQfileSet(mode);
}

int getElementValue(tinyxml2::XMLElement* root, tinyxml2::XMLElement*, const char* tag, int* value) {
    if (!root || !tag || !value) return 0;
    tinyxml2::XMLElement* child = root->FirstChildElement(tag);
    if (!child) return 0;
    // Read into a local first, so the caller's value keeps its content when the attribute is
    // absent or no integer.
    int v = 0;
    if (child->QueryIntAttribute("variable", &v) != tinyxml2::XML_SUCCESS) return 0;
    *value = v;
    return 1;
}

int setElementValue(tinyxml2::XMLElement* root, tinyxml2::XMLElement*, const char* tag, const int* value) {
    if (!root || !tag || !value) return 0;
    tinyxml2::XMLElement* child = root->FirstChildElement(tag);
    if (!child) return 0;
    // Creates the attribute if it is absent. This changes the document in memory only; saving it
    // is up to the caller.
    child->SetAttribute("variable", *value);
    return 1;
}
