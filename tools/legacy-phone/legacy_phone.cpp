// legacy-phone --root DIR [--ack] [--timeout S] TEXT...
//
// A phone of the older text protocol against the recorder's older command layer, in a
// sandbox root: lays out DIR with scripts/prepare-root.sh when it is empty or missing, starts
// the card's manager, the storage folders and the settings as the device task does, serves
// the layer on a loopback port of its own and sends each TEXT ("\xNN" and "\\" escapes) as
// one request. Standard output shows only what the layer sends, one line per read (zero
// bytes left out), until S seconds (default 1) pass in silence; the layer's own console
// lines go to run/legacy-phone.log under DIR. With --ack every list item is answered with
// "CMD_NEXTFILE". At the end it sends "CMD_HEART": exit status 0 only when "CMD_ALIVE" comes
// back, 1 when a step failed, 2 for bad arguments. A request that reboots the recorder ends
// the run there (run/reboot under DIR, status 0), as it would end the device's.

#include "legacy_phone_client.h"
#include "legacy_transport.h"

#include "board/clock.h"
#include "board/root.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SettingsLoad.h"
#include "fsmanage/fs_manage.h"
#include "media/storage/storage.h"
#include "sandbox_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>


namespace {
constexpr int kAliveWaitMs = 10000;

struct Options {
    std::string root;
    bool ack = false;
    double timeout_s = 1.0;
    std::vector<std::string> texts;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) o->root = argv[++i];
        else if (a == "--ack") o->ack = true;
        else if (a == "--timeout" && i + 1 < argc) o->timeout_s = atof(argv[++i]);
        else o->texts.push_back(legacy_unescape(a));
    }
    if (o->root.empty() || o->timeout_s <= 0) {
        fprintf(stderr, "usage: legacy-phone --root DIR [--ack] [--timeout S] TEXT...\n");
        return false;
    }
    return true;
}

int enter_sandbox(const Options& o) {
    if (prepare_root_if_empty(o.root) != 0) {
        fprintf(stderr, "legacy-phone: could not prepare %s\n", o.root.c_str());
        return -1;
    }
    setenv("VEXMORA_ROOT", o.root.c_str(), 1);
    choose_ipc_key_base(0x60000);
    if (board_set_root(o.root.c_str()) != 0) {
        fprintf(stderr, "legacy-phone: %s is not a usable sandbox root\n", o.root.c_str());
        return -1;
    }
    board_clock_reset(1.0);
    return 0;
}

// The layer prints to the console: its lines go to the log, the phone's view to the
// standard output kept aside.
FILE* split_output(const std::string& root) {
    const int keep = dup(STDOUT_FILENO);
    FILE* phone = keep >= 0 ? fdopen(keep, "w") : nullptr;
    if (!phone) return nullptr;
    const std::string log = board_path("/run/legacy-phone.log");
    if (!freopen(log.c_str(), "a", stdout)) {
        fprintf(stderr, "legacy-phone: cannot write %s/run/legacy-phone.log\n", root.c_str());
        fclose(phone);
        return nullptr;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return phone;
}

// The card's manager, the storage folders and the settings, as the device task starts them.
int start_device() {
    vexmora_storage_init();
    if (fs_manage_init(0, 0) != 0) {
        fprintf(stderr, "legacy-phone: the card's manager did not start\n");
        return -1;
    }
    loadNandConfig();
    parameter_init_vexmora();
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) return 2;
    if (enter_sandbox(o) != 0) return 1;
    FILE* phone_out = split_output(o.root);
    if (!phone_out) return 1;
    if (start_device() != 0) return 1;

    LegacyTransport transport;
    const int port = transport.Start(0);
    LegacyPhone phone;
    if (port < 0 || !phone.Connect(port)) {
        fprintf(stderr, "legacy-phone: no loopback connection to the layer\n");
        return 1;
    }
    const int silence_ms = static_cast<int>(o.timeout_s * 1000);
    for (const std::string& text : o.texts) {
        for (const std::string& reply : phone.Exchange(text, o.ack, silence_ms)) fprintf(phone_out, "%s\n", reply.c_str());
        fflush(phone_out);
    }
    const bool alive = phone.Alive(kAliveWaitMs);
    phone.Close();
    transport.Stop();
    fs_manage_deinit(0);
    fclose(phone_out);
    return alive ? 0 : 1;
}
