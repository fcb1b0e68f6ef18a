/*
 * Fills in a DppPacket before it goes to DppCore::put_packet. dpp_packet_init must come first, as
 * it resets the whole packet and would undo earlier setters. The setters ignore a null packet and
 * store values unchecked; the core checks the input buffer and input size when the packet is put.
 */
#include "dpp/dpp_packet.h"

int dpp_packet_init(DppPacket* packet, int width, int height) {
    // A failed call leaves the packet untouched. A successful one drops the input reference the
    // packet held before.
    if (!packet || width <= 0 || height <= 0) return -1;
    *packet = DppPacket();
    packet->input_width = width;
    packet->input_height = height;
    packet->output_width = width;
    packet->output_height = height;
    return 0;
}

void dpp_packet_set_input_buffer(DppPacket* p, std::shared_ptr<rockchip::dpp::Buffer> buffer) {
    if (p) p->input_buffer = std::move(buffer);
}
void dpp_packet_set_pts(DppPacket* p, struct timeval pts) { if (p) p->pts = pts; }
void dpp_packet_set_idc_enabled(DppPacket* p, bool on) { if (p) p->idc_enabled = on; }
// DppCore::process reads this for noise reduction, and odt_enabled for the collision warning.
void dpp_packet_set_nr_enabled(DppPacket* p, bool on) { if (p) p->nr_enabled = on; }
void dpp_packet_set_ldw_enabled(DppPacket* p, bool on) { if (p) p->ldw_enabled = on; }
void dpp_packet_set_odt_enabled(DppPacket* p, bool on) { if (p) p->odt_enabled = on; }
void dpp_packet_set_adas_mode(DppPacket* p, int mode) { if (p) p->adas_mode = mode; }
void dpp_packet_set_output_width(DppPacket* p, int w) { if (p) p->output_width = w; }
void dpp_packet_set_output_height(DppPacket* p, int h) { if (p) p->output_height = h; }
void dpp_packet_set_iso(DppPacket* p, uint32_t iso) { if (p) p->iso = iso; }
void dpp_packet_set_daytime(DppPacket* p, int daytime) { if (p) p->daytime = daytime; }
int dpp_packet_get_daytime(const DppPacket* p) { return p ? p->daytime : 0; }
// Only the pointer is carried, through to the result's private_data; nothing here frees what it
// points to.
void dpp_packet_set_private_data(DppPacket* p, void* data) { if (p) p->private_data = data; }
void dpp_packet_set_tnr_enabled(DppPacket* p, uint8_t on) { if (p) p->nEnableTNR = on; }
void dpp_packet_set_med_filter_enabled(DppPacket* p, uint8_t on) { if (p) p->nEnableMedFilter = on; }
void dpp_packet_set_sharp_enabled(DppPacket* p, uint8_t on) { if (p) p->nEnableSharp = on; }
void dpp_packet_set_uvnr_enabled(DppPacket* p, uint8_t on) { if (p) p->nEnableUVNR = on; }
void dpp_packet_set_sharp_weight(DppPacket* p, uint8_t w) { if (p) p->nSharpWgt = w; }
