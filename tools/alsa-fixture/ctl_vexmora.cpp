// ALSA control device "vexmora": the board card's mixer with one element, the speaker
// volume "Playback" (0..255), whose value is kept in a file so that tests and people can
// read what the program set.
//
//   ctl.name { type vexmora file "/path/volume" }

#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// ALSA's simple mixer takes the ending " Playback Volume" as the kind of control and shows the
// rest, "Playback", as the element's name.
constexpr const char* kElement = "Playback Playback Volume";
constexpr long kMax = 255;

// ALSA's own structure sits inside the object, so both live and end together; private_data leads
// back from it in the callbacks.
struct Control {
    snd_ctl_ext_t ext = {};
    std::string file;
};

Control* ctl(snd_ctl_ext_t* ext) { return static_cast<Control*>(ext->private_data); }

// A file that is missing, unreadable or without a number counts as full volume, 255. The file is
// read anew at each call, so a change made by hand shows at the next read.
long read_value(const Control* c) {
    FILE* f = fopen(c->file.c_str(), "re");
    long v = kMax;
    if (f) {
        if (fscanf(f, "%ld", &v) != 1) v = kMax;
        fclose(f);
    }
    return v;
}

// Must agree with cb_elem_list, which accepts offset 0 alone.
int cb_elem_count(snd_ctl_ext_t*) { return 1; }

int cb_elem_list(snd_ctl_ext_t*, unsigned int offset, snd_ctl_elem_id_t* id) {
    if (offset != 0) return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, kElement);
    return 0;
}

// The key found here is what ALSA hands to the attribute, read and write callbacks, and they
// refuse any key but 0. The name alone decides the match.
snd_ctl_ext_key_t cb_find_elem(snd_ctl_ext_t*, const snd_ctl_elem_id_t* id) {
    return strcmp(snd_ctl_elem_id_get_name(id), kElement) == 0 ? 0 : SND_CTL_EXT_KEY_NOT_FOUND;
}

int cb_get_attribute(snd_ctl_ext_t*, snd_ctl_ext_key_t key, int* type, unsigned int* acc, unsigned int* count) {
    if (key != 0) return -EINVAL;
    *type = SND_CTL_ELEM_TYPE_INTEGER;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = 2;   // left and right
    return 0;
}

int cb_get_integer_info(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* imin, long* imax, long* istep) {
    if (key != 0) return -EINVAL;
    *imin = 0;
    *imax = kMax;
    *istep = 1;
    return 0;
}

int cb_read_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    if (key != 0) return -EINVAL;
    // One stored number serves both channels.
    value[0] = value[1] = read_value(ctl(ext));
    return 0;
}

int cb_write_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    if (key != 0) return -EINVAL;
    Control* c = ctl(ext);
    // The old value has to be read before the file is opened for writing, since that empties it.
    long old = read_value(c);
    FILE* f = fopen(c->file.c_str(), "we");
    if (!f) return -errno;
    fprintf(f, "%ld\n", value[0]);
    fclose(f);
    // ALSA expects 1 for a change and 0 for none. With 200 in the file, writing 120 returns 1 and
    // writing 120 again returns 0. With no file, writing 255 creates it but returns 0, because the
    // missing file already counted as 255.
    return value[0] != old ? 1 : 0;
}

// There are no events to fetch, which fits the poll_fd of -1 set at opening: a change in the file
// is not announced to listeners.
int cb_read_event(snd_ctl_ext_t*, snd_ctl_elem_id_t*, unsigned int*) { return -EAGAIN; }

// The ext passed in is part of the object freed here, so nothing may use it afterwards.
void cb_close(snd_ctl_ext_t* ext) { delete ctl(ext); }

// Starts from zero, so callbacks not named stay null. ALSA keeps a pointer to this table, so it
// has to outlive each open control.
const snd_ctl_ext_callback_t kCallbacks = [] {
    snd_ctl_ext_callback_t cb = {};
    cb.close = cb_close;
    cb.elem_count = cb_elem_count;
    cb.elem_list = cb_elem_list;
    cb.find_elem = cb_find_elem;
    cb.get_attribute = cb_get_attribute;
    cb.get_integer_info = cb_get_integer_info;
    cb.read_integer = cb_read_integer;
    cb.write_integer = cb_write_integer;
    cb.read_event = cb_read_event;
    return cb;
}();
}  // namespace

extern "C" SND_CTL_PLUGIN_DEFINE_FUNC(vexmora) {
    (void)root;
    (void)mode;
    // This function owns the object until snd_ctl_ext_create succeeds, so each error path before
    // that deletes it; later cb_close does.
    Control* c = new Control;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        // These keys may stand in a plugin's definition without being fields of its own.
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
        const char* s;
        if (!strcmp(id, "file") && snd_config_get_string(n, &s) == 0) {
            c->file = s;
        } else {
            // A misspelt field fails the open instead of being ignored. A "file" whose value is
            // not a string ends here too.
            SNDERR("vexmora: unknown field %s", id);
            delete c;
            return -EINVAL;
        }
    }
    if (c->file.empty()) {
        SNDERR("vexmora: the control needs a file");
        delete c;
        return -EINVAL;
    }
    c->ext.version = SND_CTL_EXT_VERSION;
    c->ext.card_idx = 0;
    snprintf(c->ext.id, sizeof c->ext.id, "vexmora");
    snprintf(c->ext.driver, sizeof c->ext.driver, "vexmora");
    snprintf(c->ext.name, sizeof c->ext.name, "vexmora");
    snprintf(c->ext.longname, sizeof c->ext.longname, "vexmora sound fixture");
    snprintf(c->ext.mixername, sizeof c->ext.mixername, "vexmora");
    c->ext.poll_fd = -1;
    c->ext.callback = &kCallbacks;
    // Must be set before the create call, as the callbacks find the object through it.
    c->ext.private_data = c;
    int err = snd_ctl_ext_create(&c->ext, name, mode);
    if (err < 0) {
        delete c;
        return err;
    }
    *handlep = c->ext.handle;
    return 0;
}

extern "C" {
// Exports the version symbol that alsa-lib looks up when it loads the plugin; it needs C linkage
// to be found by name.
SND_CTL_PLUGIN_SYMBOL(vexmora);
}
