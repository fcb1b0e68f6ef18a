/*
 * Splits start-code data into NAL units, picks out the parameter sets and writes them behind a
 * header filled from the first sequence set. split_nal_units gives views into the input, not
 * copies, so the input must stay in place until put_sets has appended the bytes. Only when the
 * profile calls for the longer record does BitReader parse that first set for its chroma format
 * and bit depths.
 */
#include "media/muxer/avc_config.h"

namespace {
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalSpsExt = 13;

struct Nal {
    const uint8_t* data;
    size_t size;
};

// The NAL units between start codes (00 00 01 or 00 00 00 01), without the zero bytes
// that lead the next start code.
std::vector<Nal> split_nal_units(const uint8_t* data, size_t size) {
    std::vector<Nal> nals;
    size_t i = 0;
    auto next_start = [&](size_t from) {
        for (size_t k = from; k + 2 < size; ++k)
            if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) return k;
        return size;
    };
    i = next_start(0);
    while (i < size) {
        // Skipping three bytes suits both start codes: in 00 00 00 01 67 the match is at offset 1,
        // so the unit begins at offset 4, the 67.
        size_t begin = i + 3;
        size_t end = next_start(begin);
        size_t last = end;
        while (last > begin && data[last - 1] == 0) --last;
        if (last > begin) nals.push_back({data + begin, last - begin});
        i = end;
    }
    return nals;
}

// Reads the exp-Golomb and plain bits of a parameter set, with the emulation prevention
// bytes taken out. Reads past the end give zeros and set `overrun`.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) {
        int zeros = 0;
        for (size_t i = 0; i < size; ++i) {
            // A 3 after two zeros is left out and the zero run starts anew: 00 00 03 01 is read as
            // 00 00 01.
            if (zeros >= 2 && data[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = data[i] == 0 ? zeros + 1 : 0;
            m_Bytes.push_back(data[i]);
        }
    }
    uint32_t bit() {
        if (m_Pos >= m_Bytes.size() * 8) {
            overrun = true;
            return 0;
        }
        uint32_t b = (m_Bytes[m_Pos / 8] >> (7 - m_Pos % 8)) & 1;
        ++m_Pos;
        return b;
    }
    uint32_t bits(int n) {
        uint32_t v = 0;
        while (n-- > 0) v = (v << 1) | bit();
        return v;
    }
    // Counts leading zeros, then reads as many bits after the 1: 00101 has two zeros and then the
    // bits 01, giving 3 + 1 = 4. Giving up at 32 zeros keeps the shift below the width of the
    // type.
    uint32_t ue() {
        int zeros = 0;
        while (bit() == 0 && !overrun && zeros < 32) ++zeros;
        if (zeros >= 32) {
            overrun = true;
            return 0;
        }
        return (zeros ? (1u << zeros) - 1 + bits(zeros) : 0);
    }
    bool overrun = false;

private:
    std::vector<uint8_t> m_Bytes;
    size_t m_Pos = 0;
};

bool has_chroma_format(int profile) {
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        return true;
    default:
        return false;
    }
}

struct SpsFormat {
    int chroma_format = 1;
    int bit_depth_luma = 8;
    int bit_depth_chroma = 8;
};

// The format fields at the head of a sequence parameter set (NAL header included).
bool read_sps_format(const Nal& sps, SpsFormat* f) {
    // The NAL header byte is skipped; the caller keeps only sequence sets of at least 4 bytes, so
    // size - 1 cannot wrap.
    BitReader r(sps.data + 1, sps.size - 1);
    int profile = static_cast<int>(r.bits(8));
    r.bits(16);   // constraint flags and level
    r.ue();       // seq_parameter_set_id
    if (has_chroma_format(profile)) {
        f->chroma_format = static_cast<int>(r.ue());
        if (f->chroma_format == 3) r.bit();   // separate colour planes
        f->bit_depth_luma = static_cast<int>(r.ue()) + 8;
        f->bit_depth_chroma = static_cast<int>(r.ue()) + 8;
    }
    return !r.overrun && f->chroma_format <= 3 && f->bit_depth_luma <= 14 && f->bit_depth_chroma <= 14;
}

void put_sets(const std::vector<Nal>& sets, std::vector<uint8_t>* out) {
    for (const Nal& n : sets) {
        out->push_back(static_cast<uint8_t>(n.size >> 8));
        out->push_back(static_cast<uint8_t>(n.size));
        out->insert(out->end(), n.data, n.data + n.size);
    }
}
}  // namespace

int avc_config_record(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    out->clear();
    if (!data || size < 4) return -1;
    // Start-code data begin with a zero byte, so a leading 1 tells the two forms apart.
    if (data[0] == 1) {
        out->assign(data, data + size);
        return 0;
    }
    std::vector<Nal> sps, pps, sps_ext;
    for (const Nal& n : split_nal_units(data, size)) {
        int type = n.data[0] & 0x1f;
        // Two-byte lengths: a longer set cannot be described.
        if (n.size > 0xffff) return -1;
        // The header takes bytes 1 to 3 of the first sequence set, so a shorter one is passed
        // over.
        if (type == kNalSps && n.size >= 4) sps.push_back(n);
        else if (type == kNalPps) pps.push_back(n);
        else if (type == kNalSpsExt) sps_ext.push_back(n);
    }
    // The record has five bits for the number of sequence sets and one byte for that of picture
    // sets.
    if (sps.empty() || pps.empty() || sps.size() > 31 || pps.size() > 255) return -1;
    const uint8_t* head = sps[0].data;
    out->push_back(1);          // version
    out->push_back(head[1]);    // profile
    out->push_back(head[2]);    // profile compatibility
    out->push_back(head[3]);    // level
    out->push_back(0xff);       // 4-byte NAL lengths
    out->push_back(static_cast<uint8_t>(0xe0 | sps.size()));
    put_sets(sps, out);
    out->push_back(static_cast<uint8_t>(pps.size()));
    put_sets(pps, out);
    int profile = head[1];
    if (profile != 66 && profile != 77 && profile != 88) {
        SpsFormat f;
        // *out is already partly filled here, so after -1 its content is not a record.
        if (!read_sps_format(sps[0], &f)) return -1;
        // The unused high bits are ones: 4:2:0 at 8 bits gives the bytes fd f8 f8.
        out->push_back(static_cast<uint8_t>(0xfc | f.chroma_format));
        out->push_back(static_cast<uint8_t>(0xf8 | (f.bit_depth_luma - 8)));
        out->push_back(static_cast<uint8_t>(0xf8 | (f.bit_depth_chroma - 8)));
        out->push_back(static_cast<uint8_t>(sps_ext.size() > 255 ? 255 : sps_ext.size()));
        // The list is cut to agree with the one-byte count just written.
        if (sps_ext.size() > 255) sps_ext.resize(255);
        put_sets(sps_ext, out);
    }
    return 0;
}
