#pragma once
// A packet of the post-processing library: one input frame (a shared reference to a
// wrapper of the caller's memory) and the settings of its processing. The library copies
// what it keeps; the caller may drop its packet after put_packet.

#include "dpp/Buffer.h"

#include <cstdint>
#include <memory>
#include <sys/time.h>

struct DppPacket {
    std::shared_ptr<rockchip::dpp::Buffer> input_buffer;
    int input_width = 0;
    int input_height = 0;
    int output_width = 0;
    int output_height = 0;
    int adas_mode = 0;
    bool idc_enabled = false;
    bool nr_enabled = false;
    bool ldw_enabled = false;
    bool odt_enabled = false;
    struct timeval pts {};
    uint32_t iso = 0;
    int daytime = 0;
    void* private_data = nullptr;
    uint8_t nEnableTNR = 0;
    uint8_t nEnableMedFilter = 0;
    uint8_t nEnableSharp = 0;
    uint8_t nEnableUVNR = 0;
    uint8_t nSharpWgt = 0;
};

// Clears the packet for a width x height NV12 input (the output size defaults to it).
// 0, or -1 for a null packet or a size of 0 or less.
int dpp_packet_init(DppPacket* packet, int width, int height);
void dpp_packet_set_input_buffer(DppPacket* packet, std::shared_ptr<rockchip::dpp::Buffer> buffer);
void dpp_packet_set_pts(DppPacket* packet, struct timeval pts);
void dpp_packet_set_idc_enabled(DppPacket* packet, bool enabled);
void dpp_packet_set_nr_enabled(DppPacket* packet, bool enabled);
void dpp_packet_set_ldw_enabled(DppPacket* packet, bool enabled);
void dpp_packet_set_odt_enabled(DppPacket* packet, bool enabled);
void dpp_packet_set_adas_mode(DppPacket* packet, int mode);
void dpp_packet_set_output_width(DppPacket* packet, int width);
void dpp_packet_set_output_height(DppPacket* packet, int height);
void dpp_packet_set_iso(DppPacket* packet, uint32_t iso);
void dpp_packet_set_daytime(DppPacket* packet, int daytime);
int dpp_packet_get_daytime(const DppPacket* packet);
void dpp_packet_set_private_data(DppPacket* packet, void* data);
void dpp_packet_set_tnr_enabled(DppPacket* packet, uint8_t on);
void dpp_packet_set_med_filter_enabled(DppPacket* packet, uint8_t on);
void dpp_packet_set_sharp_enabled(DppPacket* packet, uint8_t on);
void dpp_packet_set_uvnr_enabled(DppPacket* packet, uint8_t on);
void dpp_packet_set_sharp_weight(DppPacket* packet, uint8_t weight);
