/*
 * Builds uevent datagrams from the words of a step. uevent_message matches the event name together
 * with its exact argument count and values, and picks the device path, subsystem and keys; message
 * puts the header and common keys in front, and uevent_raw joins the strings. A step that matches
 * no branch falls through to the empty string, which callers must take as a refusal.
 */
#include "uevent_messages.h"

#include <cstdlib>

namespace {
// For "powerkey down" the strings start with "change@/devices/platform/rk8xx-pwrkey", then ACTION,
// DEVPATH and SUBSYSTEM, then the event's own keys in the order given.
std::string message(const std::string& action, const std::string& devpath, const std::string& subsystem,
                    const std::vector<std::string>& keys) {
    std::vector<std::string> strings = {action + "@" + devpath, "ACTION=" + action, "DEVPATH=" + devpath,
                                        "SUBSYSTEM=" + subsystem};
    strings.insert(strings.end(), keys.begin(), keys.end());
    return uevent_raw(strings);
}

bool is_number(const std::string& s) {
    // Nine digits at most; signs and spaces fail too. The value itself is not limited, so a
    // battery level of 150 passes.
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return s;
}
}  // namespace

std::string uevent_raw(const std::vector<std::string>& strings) {
    std::string out;
    for (const std::string& s : strings) {
        out += s;
        // The result holds NULs inside, so it has to be sent by its size(); read as a C string it
        // would end after the first entry.
        out += '\0';
    }
    return out;
}

std::string uevent_message(const std::vector<std::string>& w, const std::string& card_device) {
    if (w.empty()) return "";
    const std::string& event = w[0];
    const std::string arg = w.size() > 1 ? w[1] : "";
    // Relies on the empty check above: size() is unsigned and 0 - 1 would wrap to a huge count.
    const size_t args = w.size() - 1;
    const std::string card_path = "/devices/platform/mmc0/mmc_host/mmc0/mmc0:0001/block/mmcblk0/" + card_device;
    if ((event == "card-add" || event == "card-remove") && args == 0)
        return message(event == "card-add" ? "add" : "remove", card_path, "block",
                       {"DEVNAME=" + card_device, "DEVTYPE=partition"});
    if (event == "buffer-ready" && args == 1 && (arg == "true" || arg == "false"))
        return message("change", "/devices/platform/vexmora.21", "platform",
                       {"DRIVER=vexmora", "BUFFERREADY=" + arg});
    // Arguments are matched in lower case but sent in upper case: "down" goes out as
    // POWERKEY=DOWN.
    if (event == "powerkey" && args == 1 && (arg == "down" || arg == "up" || arg == "touch"))
        return message("change", "/devices/platform/rk8xx-pwrkey", "platform",
                       {"DRIVER=rk8xx-pwrkey", "POWERKEY=" + upper(arg)});
    if (event == "battery" && args == 1 && is_number(arg))
        return message("change", "/devices/platform/battery/power_supply/battery", "power_supply",
                       {"POWER_SUPPLY_NAME=battery", "POWER_SUPPLY_CAPACITY=" + arg});
    if (event == "ac" && args == 1 && (arg == "0" || arg == "1"))
        return message("change", "/devices/platform/battery/power_supply/ac", "power_supply",
                       {"POWER_SUPPLY_NAME=ac", "POWER_SUPPLY_ONLINE=" + arg});
    // Here, and for wlan0, the argument is itself the action of the datagram.
    if (event == "tp2825" && args == 1 && (arg == "add" || arg == "remove" || arg == "change"))
        return message(arg, "/devices/platform/i2c-3/i2c-3/3-0044", "i2c", {"DRIVER=tp2825", "DEVNAME=3-0044"});
    if (event == "wlan0" && args == 1 && (arg == "add" || arg == "remove"))
        return message(arg, "/devices/platform/sdio/mmc_host/mmc1/mmc1:0001/net/wlan0", "net",
                       {"DEVTYPE=wlan", "INTERFACE=wlan0"});
    // The words after "raw" go out as they are, with no header or common keys added, so the step
    // has to supply them itself.
    if (event == "raw" && args >= 1) return uevent_raw(std::vector<std::string>(w.begin() + 1, w.end()));
    return "";
}
