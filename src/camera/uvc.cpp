/*
 * Configures a USB camera's encoders, image, on-screen display, motion detection and GPIO through
 * UVC extension-unit requests on the HAL device. Nearly every setting or reading passes through
 * set or get, which first send a tagged command block and then move the data block over the same
 * control; query is the single way to the driver. XU_Init_Ctrl comes first, because the chip it
 * detects decides unit, selector, sub-command and data layout for later calls. H264_GetFormat must
 * then fill the shared format table before XU_H264_SetFormat can pick from it. Chip, frame rate
 * and table are process-wide globals without locking, so the calls need one thread or outside
 * serialisation.
 */
#include "camera/uvc.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Picks the control addresses, many sub-command numbers and the layout of the format list. This
// starting value holds until XU_Ctrl_ReadChipID recognises another chip.
unsigned int chip_id = CHIP_SNC292A;
// Scales the bit rates of the SNC291A, which are exchanged per frame and not per second. A value
// that differs from the stream's real rate distorts both what is set and what is read back.
uint8_t m_CurrentFPS = 24;
// Owned here together with each entry's FrPay array. H264_GetFormat frees the old table when it
// installs a new one, so pointers into it must not be kept across that call.
H264Format* gH264fmt = nullptr;
// Must match the length of gH264fmt: it bounds both the index check in XU_H264_SetFormat and the
// release loop in free_table.
int gH264fmtNum = 0;

namespace {
constexpr uint8_t kSystemUnit = 3;
constexpr uint8_t kUserUnit = 4;
constexpr uint8_t kCommandTag = 0x9A;
// Packed as the kernel does it, major * 65536 + minor * 256 + patch: 196608 + 2560 + 104 = 199272.
constexpr int kKernelVersion = 199272;   // 3.10.104
constexpr int kMainFrameRate = 30;
// The value of -EINVAL, given for a format or frame-rate index outside the table before anything
// is sent.
constexpr int kEinval = -22;

#define SONIX_SYS_GUID {0x70, 0x33, 0xf0, 0x28, 0x11, 0x63, 0x2e, 0x4a, 0xba, 0x2c, 0x68, 0x90, 0xeb, 0x33, 0x40, 0x16}
#define SONIX_USR_GUID {0x94, 0x73, 0xdf, 0xdd, 0x3e, 0x97, 0x27, 0x47, 0xbe, 0xd9, 0x04, 0xed, 0x64, 0x26, 0xdc, 0x67}

// One control: its unit, selector and block size.
struct Ctl {
    uint8_t unit;
    uint8_t selector;
    // Bytes moved in each transfer, which is the whole block even when a setting uses one byte of
    // it. It must not exceed kMaxBlock.
    uint16_t size;
};

bool snc291a() { return chip_id == CHIP_SNC291A; }

// These are functions and not constants because chip_id can change at run time: the address has to
// be worked out at each call, after the chip has been read.
Ctl h264_ctl() { return snc291a() ? Ctl{kSystemUnit, 7, 11} : Ctl{kUserUnit, 2, 11}; }
Ctl mjpg_ctl() { return snc291a() ? Ctl{kSystemUnit, 8, 11} : Ctl{kUserUnit, 3, 11}; }
Ctl img_ctl() { return snc291a() ? Ctl{kSystemUnit, 11, 11} : Ctl{kUserUnit, 6, 11}; }
Ctl format_ctl() { return snc291a() ? Ctl{kSystemUnit, 6, 11} : Ctl{kUserUnit, 1, 11}; }
constexpr Ctl kH264User{kUserUnit, 2, 11};   // SEI and GOP on every chip
constexpr Ctl kMulti{kUserUnit, 7, 11};
constexpr Ctl kOsd{kUserUnit, 4, 11};
constexpr Ctl kMd{kUserUnit, 5, 24};
constexpr Ctl kGpio{kUserUnit, 8, 11};
constexpr Ctl kFrameDrop{kUserUnit, 9, 11};
constexpr Ctl kAsic{kSystemUnit, 1, 4};
constexpr Ctl kFlash{kSystemUnit, 3, 11};
// The largest size above, that of kMd. A control with a bigger block needs this raised first, or
// command would clear and send past the end of its callers' arrays.
constexpr size_t kMaxBlock = 24;

// Folds positive driver results into 0 and keeps negative ones, so callers can test for success
// with ret == 0.
int nonpositive(int ret) { return ret < 0 ? ret : 0; }

int query(Video* fd, uint8_t unit, uint8_t selector, uint8_t request, uint16_t size, uint8_t* data) {
    // Without an open device each exchange ends here with -1, so the public functions need no
    // check of their own for it.
    if (!fd || !fd->hal || !fd->hal->dev) return -1;
    // The driver reads or writes size bytes at data during the ioctl, so the buffer must be at
    // least that long.
    uvc_xu_control_query_3 q = {unit, selector, request, size, data};
    return fd->hal->dev->ioctl(UVCIOC_CTRL_QUERY, &q);
}

int send(Video* fd, Ctl c, uint8_t* block) { return XU_Set_Cur(fd, c.unit, c.selector, c.size, block); }
int receive(Video* fd, Ctl c, uint8_t* block) { return XU_Get_Cur(fd, c.unit, c.selector, c.size, block); }

// The command block: a cleared block tagged with the sub-command, sent.
int command(Video* fd, Ctl c, uint8_t sub, uint8_t* block) {
    std::memset(block, 0, c.size);
    block[0] = kCommandTag;
    block[1] = sub;
    return send(fd, c, block);
}

// A getter's exchange: the command, then the block read back.
int get(Video* fd, Ctl c, uint8_t sub, uint8_t* block) {
    int ret = command(fd, c, sub, block);
    if (ret < 0) return ret;
    // The read names only unit and selector; the sub-command sent just before is what selects the
    // answer. Another command on the same control between the two would change what comes back.
    return nonpositive(receive(fd, c, block));
}

// A setter's exchange: the command, then fill writes the data into the same block (what
// it does not write keeps the command's bytes, or zeros when cleared) and it is sent.
template <class Fill>
int set(Video* fd, Ctl c, uint8_t sub, Fill fill, bool clear = false) {
    uint8_t block[kMaxBlock];
    int ret = command(fd, c, sub, block);
    if (ret < 0) return ret;
    // Without clearing, the sub-command stays in byte 1 unless fill overwrites it. Setting byte 0
    // to 1 with sub-command 3 sends 9A 03 00 and then 01 03 00; with clear the second block is 01
    // 00 00.
    if (clear) std::memset(block, 0, c.size);
    fill(block);
    return nonpositive(send(fd, c, block));
}

// Big-endian, low 16 bits only: 1080 is 0x0438 and goes out as 04 38.
void put16(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
// Bits above the 24th are dropped, so the largest value that survives is 16777215.
void put24(uint8_t* p, unsigned long v) {
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}
void put32(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
// The GOP lengths are the values sent low byte first: 300 is 0x012C and goes out as 2C 01.
void put16le(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
unsigned get16(const uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }
unsigned long get24(const uint8_t* p) { return (unsigned long)(p[0]) << 16 | unsigned(p[1]) << 8 | p[2]; }
// The cast comes before the shift because a byte promotes to int, and a top byte of 0x80 or more
// would be shifted into the sign bit.
unsigned get32(const uint8_t* p) { return unsigned(p[0]) << 24 | unsigned(p[1]) << 16 | unsigned(p[2]) << 8 | p[3]; }
unsigned get16le(const uint8_t* p) { return unsigned(p[1]) << 8 | p[0]; }

// A double truncated to an unsigned value; out-of-range values are held at the ends.
unsigned truncate_unsigned(double v) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also gives
    // 0. Converting NaN or an out-of-range double to unsigned is undefined in C++.
    if (!(v > 0)) return 0;
    if (v >= double(UINT_MAX)) return UINT_MAX;
    return unsigned(v);
}

// A byte-valued setting or getting of the control's sub-command (byte 0).
int set_byte(Video* fd, Ctl c, uint8_t sub, uint8_t value) {
    return set(fd, c, sub, [&](uint8_t* b) { b[0] = value; });
}
int get_byte(Video* fd, Ctl c, uint8_t sub, uint8_t* value) {
    uint8_t b[kMaxBlock];
    int ret = get(fd, c, sub, b);
    // Outputs are written on success only. After a failure the caller's variable keeps what it
    // held, so it should be initialised if the result is not checked.
    if (ret == 0) *value = b[0];
    return ret;
}
int set_pair(Video* fd, Ctl c, uint8_t sub, uint8_t v0, uint8_t v1) {
    return set(fd, c, sub, [&](uint8_t* b) {
        b[0] = v0;
        b[1] = v1;
    });
}
int get_pair(Video* fd, Ctl c, uint8_t sub, uint8_t* v0, uint8_t* v1) {
    uint8_t b[kMaxBlock];
    int ret = get(fd, c, sub, b);
    if (ret == 0) {
        *v0 = b[0];
        *v1 = b[1];
    }
    return ret;
}
int set_triple(Video* fd, Ctl c, uint8_t sub, uint8_t v0, uint8_t v1, uint8_t v2) {
    return set(fd, c, sub, [&](uint8_t* b) {
        b[0] = v0;
        b[1] = v1;
        b[2] = v2;
    });
}
int get_triple(Video* fd, Ctl c, uint8_t sub, uint8_t* v0, uint8_t* v1, uint8_t* v2) {
    uint8_t b[kMaxBlock];
    int ret = get(fd, c, sub, b);
    if (ret == 0) {
        *v0 = b[0];
        *v1 = b[1];
        *v2 = b[2];
    }
    return ret;
}

// The multi-stream control addresses one stream at a time: sub-command 5 with the stream's
// id picks it for the next exchange.
int select_stream(Video* fd, unsigned int stream) { return set_byte(fd, kMulti, 5, uint8_t(stream)); }

int main_gop(Video* fd) {
    unsigned int gop = 0;
    // An unreadable main GOP counts as 0, which makes the limit on the sub-stream's GOP 0 as well.
    if (XU_H264_Get_GOP(fd, &gop) < 0) gop = 0;
    return int(gop);
}

// A frame-rate entry of the format list: 4 bytes on the SNC291A, 6 on the others.
int entry_bytes() { return snc291a() ? 4 : 6; }
// Width 2, height 2, entry count 1 and frame size 4 bytes; the frame-rate entries follow directly.
constexpr int kRecordHeader = 9;

// Used as the format description when the camera fails the first step of the list exchange. It
// passes through the same counting and parsing as a list that was read.
const uint8_t kDefaultFwData[13] = {0x05, 0x00, 0x02, 0xD0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0xA1, 0xFF, 0xFF};

void free_table(H264Format* table, int count) {
    // Accepts a null table, as on the first call, and entries whose FrPay is null, since delete[]
    // ignores a null pointer.
    for (int i = 0; table && i < count; ++i) delete[] table[i].FrPay;
    delete[] table;
}
}  // namespace

#define SYS_MAP(id, name, sel, size, type) {id, name, SONIX_SYS_GUID, sel, size, 0, 1, type}
#define USR_MAP(id, name, sel, size, type) {id, name, SONIX_USR_GUID, sel, size, 0, 1, type}

// The selectors for format, H.264, MJPEG and image must agree with the SNC291A side of format_ctl,
// h264_ctl, mjpg_ctl and img_ctl.
const uvc_xu_control_mapping_2_6 sonix_xu_sys_mappings[8] = {
    SYS_MAP(0x0A0C4502, "SONiX: Asic Read", 1, 4, 1),
    SYS_MAP(0x0A0C4503, "SONiX: Flash Control", 3, 11, 1),
    SYS_MAP(0x0A0C4504, "SONiX: H264 Format", 6, 11, 0),
    SYS_MAP(0x0A0C4505, "SONiX: H264 Control", 7, 11, 2),
    SYS_MAP(0x0A0C4506, "SONiX: MJPG Control", 8, 11, 2),
    SYS_MAP(0x0A0C4507, "SONiX: OSD Control", 9, 11, 0),
    SYS_MAP(0x0A0C4508, "SONiX: Motion Detection", 10, 11, 2),
    SYS_MAP(0x0A0C4509, "SONiX: Image Setting", 11, 11, 2),
};

// The ids 0x0A0C4504 to 0x0A0C4509 appear in the system table too, with another unit and selector.
// XU_Init_Ctrl draws them from one table or the other according to the chip, so they do not
// collide within a run.
const uvc_xu_control_mapping_2_6 sonix_xu_usr_mappings[9] = {
    USR_MAP(0x0A0C4504, "SONiX: H264 Format", 1, 11, 0),
    USR_MAP(0x0A0C4505, "SONiX: H264 Control", 2, 11, 2),
    USR_MAP(0x0A0C4506, "SONiX: MJPG Control", 3, 11, 2),
    USR_MAP(0x0A0C4507, "SONiX: OSD Control", 4, 11, 0),
    USR_MAP(0x0A0C4508, "SONiX: Motion Detection", 5, 24, 2),
    USR_MAP(0x0A0C4509, "SONiX: Image Setting", 6, 11, 2),
    USR_MAP(0x0A0C450A, "SONiX: Multi Stram Control", 7, 11, 2),
    USR_MAP(0x0A0C450B, "SONiX: GPIO Control", 8, 11, 2),
    USR_MAP(0x0A0C450C, "SONiX: Dynamic fps Control", 9, 11, 2),
};

// ---- Transport

// The request forms are those of kernels after 3.0.36, which GetKernelVersion always is.
int XU_Set_Cur(Video* fd, uint8_t xu_unit, uint8_t xu_selector, uint16_t xu_size, uint8_t* xu_data) {
    return query(fd, xu_unit, xu_selector, UVC_SET_CUR, xu_size, xu_data);
}

int XU_Get_Cur(Video* fd, uint8_t xu_unit, uint8_t xu_selector, uint16_t xu_size, uint8_t* xu_data) {
    return query(fd, xu_unit, xu_selector, UVC_GET_CUR, xu_size, xu_data);
}

int XU_Set(Video* fd, uvc_xu_control xctrl) {
    // The struct is passed by value but its data pointer is not followed by a copy: the caller's
    // own bytes are sent.
    return nonpositive(XU_Set_Cur(fd, xctrl.unit, xctrl.selector, xctrl.size, xctrl.data));
}

int XU_Get(Video* fd, uvc_xu_control* xctrl) {
    // Sends the caller's block as the command and then reads the answer into that same block, so
    // the request bytes are lost after success.
    int ret = XU_Set_Cur(fd, xctrl->unit, xctrl->selector, xctrl->size, xctrl->data);
    if (ret < 0) return ret;
    return nonpositive(XU_Get_Cur(fd, xctrl->unit, xctrl->selector, xctrl->size, xctrl->data));
}

// ---- Registration and identity

int XU_Ctrl_Add(Video* fd, uvc_xu_control_info*, const uvc_xu_control_mapping_2_6* map) {
    if (!map || !fd || !fd->hal || !fd->hal->dev) return -2;
    uvc_xu_control_mapping_3 m;
    // The target layout has fields the source lacks; clearing the struct first keeps stack
    // contents from reaching the driver in them.
    std::memset(&m, 0, sizeof m);
    m.id = map->id;
    // The sizes are those of the destination fields, so the source fields must be at least as
    // long.
    std::memcpy(m.name, map->name, sizeof m.name);
    std::memcpy(m.entity, map->entity, sizeof m.entity);
    m.selector = map->selector;
    m.size = map->size;
    m.offset = map->offset;
    m.v4l2_type = map->v4l2_type;
    m.data_type = map->data_type;
    if (fd->hal->dev->ioctl(UVCIOC_CTRL_MAP, &m) >= 0) return 0;
    // The driver keeps mappings beyond one opening of the device, so a mapping that is already
    // there counts as success. Otherwise a second run would fail.
    if (errno == EEXIST) {
        perror("Mapping exists");
        return 0;
    }
    return errno == EACCES ? -1 : -2;
}

int XU_Init_Ctrl(Video* fd) {
    // The register-access mapping goes in first, then the chip is read, and only then is it known
    // which table supplies the rest.
    int ret = XU_Ctrl_Add(fd, nullptr, &sonix_xu_sys_mappings[0]);
    if (ret < 0) return ret;
    ret = XU_Ctrl_ReadChipID(fd);
    if (ret < 0) return ret;
    switch (chip_id) {
        case CHIP_SNC291A:
            // Results of the remaining mappings are not checked, so 0 from this function means
            // that the chip was identified or assumed, not that each mapping was accepted.
            for (int i = 2; i <= 6; ++i) XU_Ctrl_Add(fd, nullptr, &sonix_xu_sys_mappings[i]);
            return 0;
        case CHIP_SNC291B:
        case CHIP_SNC292A:
            for (const uvc_xu_control_mapping_2_6& m : sonix_xu_usr_mappings) XU_Ctrl_Add(fd, nullptr, &m);
            return 0;
        default: return -1;
    }
}

int XU_Asic_Read(Video* fd, unsigned int Addr, uint8_t* AsicData) {
    // Byte 3 tells the direction: 0xFF asks for a read of the address in bytes 0 and 1, low byte
    // first, while XU_Asic_Write sends 0 there. The value travels in byte 2 both ways.
    uint8_t b[4] = {uint8_t(Addr), uint8_t(Addr >> 8), 0, 0xFF};
    int ret = send(fd, kAsic, b);
    if (ret < 0) return ret;
    b[3] = 0;
    ret = receive(fd, kAsic, b);
    if (ret < 0) return ret;
    *AsicData = b[2];
    return 0;
}

int XU_Asic_Write(Video* fd, unsigned int Addr, uint8_t AsicData) {
    uint8_t b[4] = {uint8_t(Addr), uint8_t(Addr >> 8), AsicData, 0};
    return nonpositive(send(fd, kAsic, b));
}

int XU_Ctrl_ReadChipID(Video* fd) {
    uint8_t id = 0;
    int ret = XU_Asic_Read(fd, 0x101F, &id);
    if (ret < 0) return ret;
    // An id or variant that matches none of these leaves chip_id as it was and still returns 0, so
    // the caller carries on with the earlier or starting chip.
    if (id == 0x90) {
        chip_id = CHIP_SNC291A;
    } else if (id == 0x92) {
        uint8_t variant = 0;
        // Two chips share the id 0x92, so a second register is needed to tell them apart.
        ret = XU_Asic_Read(fd, 0x1607, &variant);
        if (ret < 0) return ret;
        if (variant == 0) chip_id = CHIP_SNC292A;
        else if (variant == 3) chip_id = CHIP_SNC291B;
    }
    return 0;
}

int XU_SF_Read(Video* fd, unsigned int Addr, uint8_t* pData, unsigned int Length) {
    // The flash is two banks of 64 KiB; a read never crosses the end of its bank.
    if (Addr < 0x10000)
        Length = std::min(Length, 0x10000 - Addr);
    else if (Addr < 0x20000)
        Length = std::min(Length, 0x20000 - Addr);
    // The address bytes hold 16 bits, so the bank goes into the control byte as bit 0x10, and the
    // low bits take the byte count. Eight bytes from the second bank give 0x90 | 8 = 0x98.
    const uint8_t control = Addr >= 0x10000 ? 0x90 : 0x80;
    for (unsigned int done = 0; done < Length;) {
        // An answer has 11 bytes with data from byte 3 on, which leaves room for 8. A read of 20
        // bytes therefore takes three exchanges of 8, 8 and 4. A read shortened at the bank's end
        // still returns 0.
        const unsigned int n = std::min(8u, Length - done);
        const unsigned int a = Addr + done;
        uint8_t b[11] = {uint8_t(a), uint8_t(a >> 8), uint8_t(control | n)};
        int ret = send(fd, kFlash, b);
        if (ret < 0) return ret;
        std::memset(b, 0, sizeof b);
        ret = receive(fd, kFlash, b);
        if (ret < 0) return ret;
        std::memcpy(pData + done, b + 3, n);
        done += n;
    }
    return 0;
}

// ---- H.264 format list

int XU_H264_InitFormat(Video* fd) {
    uint8_t b[kMaxBlock];
    // Only the success of the exchange matters; the bytes read back are dropped.
    return get(fd, format_ctl(), 1, b);
}

int XU_H264_GetFormatLength(Video* fd, uint16_t* fwLen) {
    uint8_t b[kMaxBlock];
    int ret = get(fd, format_ctl(), 2, b);
    // The length of the list is in bytes 6 and 7 of the answer, high byte first.
    if (ret == 0) *fwLen = uint16_t(get16(b + 6));
    return ret;
}

int XU_H264_GetFormatData(Video* fd, uint8_t* data, uint16_t len) {
    const Ctl c = format_ctl();
    int ret = set_pair(fd, c, 3, 0x02, 0x01);
    if (ret < 0) return ret;
    uint8_t b[kMaxBlock];
    // After one command the list is drawn by repeated reads with no new command between them. A
    // list of 30 bytes takes three full 11-byte reads, of which 11, 11 and 8 bytes are kept. A
    // length of 0 reads nothing.
    for (size_t got = 0; got < len;) {
        std::memset(b, 0, c.size);
        ret = receive(fd, c, b);
        if (ret < 0) return ret;
        const size_t n = std::min<size_t>(c.size, len - got);
        std::memcpy(data + got, b, n);
        got += n;
    }
    return 0;
}

int H264_CountFormat(uint8_t* Data, int len) {
    if (!Data || len <= 0) return 0;
    int count = 0;
    for (int pos = 0; pos < len; ++count) {
        // A cut-off record voids the whole count. On the SNC291A, records with 1 and 3 entries
        // take 13 and 21 bytes: a length of 34 gives 2, while 33 gives 0.
        if (len - pos < kRecordHeader) return 0;
        const int record = kRecordHeader + entry_bytes() * Data[pos + 4];
        if (len - pos < record) return 0;
        pos += record;
    }
    return count;
}

// Returns 1 on success and 0 on malformed data. The caller supplies at least as many entries as
// H264_CountFormat finds, zeroed, so that after an early stop free_table meets null pointers and
// not garbage.
int H264_ParseFormat(uint8_t* Data, int len, H264Format* fmt) {
    // An empty description is a success with nothing written, even when the pointers are null,
    // because this test comes first.
    if (len == 0) return 1;
    if (!Data || !fmt || len < 0) return 0;
    const int entry = entry_bytes();
    int pos = 0;
    for (int i = 0; pos < len; ++i) {
        if (len - pos < kRecordHeader) return 0;
        const uint8_t* p = Data + pos;
        const int n = p[4];
        if (len - pos < kRecordHeader + entry * n) return 0;
        H264Format& f = fmt[i];
        f.wWidth = uint16_t(get16(p));
        f.wHeight = uint16_t(get16(p + 2));
        f.fpsCnt = n;
        f.FrameSize = get32(p + 5);
        // One word per entry on the SNC291A, two on the others. Code that reads FrPay must use the
        // same chip_id as at parsing, or its indexes and meaning shift.
        f.FrPay = n ? new uint32_t[snc291a() ? n : 2 * n] : nullptr;
        for (int k = 0; k < n; ++k) {
            const uint8_t* e = p + kRecordHeader + entry * k;
            if (snc291a()) {
                // The interval lands in the upper half of the word and the value in the lower,
                // which is why H264_GetFPS shifts right by 16 for this chip.
                f.FrPay[k] = get32(e);
            } else {
                f.FrPay[2 * k] = get16(e);
                f.FrPay[2 * k + 1] = get32(e + 2);
            }
        }
        pos += kRecordHeader + entry * n;
    }
    return 1;
}

// Returns 1 when a new table is in place and 0 when the old one, or none, remains.
int H264_GetFormat(Video* fd) {
    uint8_t* desc = nullptr;
    int len = 0;
    if (XU_H264_InitFormat(fd) < 0) {
        len = int(sizeof kDefaultFwData);
        desc = static_cast<uint8_t*>(std::malloc(sizeof kDefaultFwData));
        if (desc) std::memcpy(desc, kDefaultFwData, sizeof kDefaultFwData);
    } else {
        uint16_t length = 0;
        if (XU_H264_GetFormatLength(fd, &length) < 0) length = 0;
        len = length;
        // At least one byte is asked for so that a null result means lack of memory and not an
        // empty list. Zero filling also gives defined bytes where the read below stops early.
        desc = static_cast<uint8_t*>(std::calloc(length ? length : 1, 1));
        if (desc && length) XU_H264_GetFormatData(fd, desc, length);
    }
    if (!desc) return 0;
    // The table is made for the records the description holds; a description without a
    // whole record leaves the table of an earlier one in place.
    const int count = H264_CountFormat(desc, len);
    if (count == 0) {
        std::free(desc);
        return 0;
    }
    auto* table = new H264Format[count]();
    // The new table is allocated before the old one is freed, so if the allocation throws, the
    // globals still point at a valid table.
    free_table(gH264fmt, gH264fmtNum);
    gH264fmt = table;
    gH264fmtNum = count;
    const int ret = H264_ParseFormat(desc, len, table);
    std::free(desc);
    return ret;
}

int H264_GetFPS(unsigned int FrPay) {
    // Takes the whole word on the SNC291A; on other chips it takes the first word of an entry's
    // pair, not the second.
    const unsigned int interval = snc291a() ? FrPay >> 16 : FrPay & 0xFFFF;
    if (interval == 0) return 0;
    // Integer division truncates, then the shift divides by 256. An interval of 1302 gives 7680
    // and so 30 fps; 1303 gives 7674 and so 29.
    return int((10000000u / interval) >> 8);
}

int XU_H264_SetFormat(Video* fd, Cur_H264Format cur) {
    if (!gH264fmt || cur.FmtId < 0 || cur.FmtId >= gH264fmtNum) return kEinval;
    const H264Format& f = gH264fmt[cur.FmtId];
    if (cur.FrameRateId < 0 || cur.FrameRateId >= f.fpsCnt || !f.FrPay) return kEinval;
    const Ctl c = format_ctl();
    uint8_t b[kMaxBlock];
    int ret = command(fd, c, 0x21, b);
    if (ret < 0) return ret;
    b[0] = 0x02;
    b[1] = 0x01;
    // Formats are numbered from 1 on the wire and from 0 in the table.
    b[2] = uint8_t(cur.FmtId + 1);
    put24(b + 5, f.FrameSize & 0xFFFFFF);
    if (snc291a()) {
        // The interval half goes to bytes 3 and 4 and the value half to bytes 8 and 9, around the
        // 24-bit frame size in bytes 5 to 7.
        const uint32_t word = f.FrPay[cur.FrameRateId];
        b[3] = uint8_t(word >> 24);
        b[4] = uint8_t(word >> 16);
        b[8] = uint8_t(word >> 8);
        b[9] = uint8_t(word);
        return nonpositive(send(fd, c, b));
    }
    const uint32_t interval = f.FrPay[2 * cur.FrameRateId];
    const uint32_t value = f.FrPay[2 * cur.FrameRateId + 1];
    put16(b + 3, interval);
    // The 4-byte value does not fit behind byte 8 of an 11-byte block. For 0x11223344 the bytes 11
    // 22 33 end this block and 44 opens a second one, so both sends are needed for the format to
    // be complete.
    b[8] = uint8_t(value >> 24);
    b[9] = uint8_t(value >> 16);
    b[10] = uint8_t(value >> 8);
    ret = send(fd, c, b);
    if (ret < 0) return ret;
    std::memset(b, 0, c.size);
    b[0] = uint8_t(value);
    return nonpositive(send(fd, c, b));
}

// ---- H.264 encoder

int XU_H264_Get_Mode(Video* fd, int* Mode) {
    uint8_t v = 0;
    int ret = get_byte(fd, h264_ctl(), snc291a() ? 1 : 6, &v);
    if (ret == 0) *Mode = v;
    return ret;
}

int XU_H264_Set_Mode(Video* fd, int Mode) {
    // Clears the block so that the sub-command does not stay in byte 1 beside the mode.
    return set(fd, h264_ctl(), snc291a() ? 1 : 6, [&](uint8_t* b) { b[0] = uint8_t(Mode); }, true);
}

int XU_H264_Get_QP_Limit(Video* fd, int* QP_Min, int* QP_Max) {
    uint8_t lo = 0, hi = 0;
    int ret = get_pair(fd, h264_ctl(), snc291a() ? 2 : 1, &lo, &hi);
    if (ret == 0) {
        *QP_Min = lo;
        *QP_Max = hi;
    }
    return ret;
}

int XU_H264_Get_QP(Video* fd, int* QP_Val) {
    *QP_Val = -1;
    if (snc291a()) {
        int lo, hi;
        XU_H264_Get_QP_Limit(fd, &lo, &hi);
    }
    uint8_t v = 0;
    int ret = get_byte(fd, h264_ctl(), snc291a() ? 5 : 7, &v);
    if (ret == 0) *QP_Val = v;
    return ret;
}

int XU_H264_Set_QP(Video* fd, int QP_Val) {
    return set(fd, h264_ctl(), snc291a() ? 5 : 7, [&](uint8_t* b) { b[0] = uint8_t(QP_Val); }, true);
}

int XU_H264_Get_BitRate(Video* fd, double* BitRate) {
    *BitRate = -1.0;
    uint8_t b[kMaxBlock];
    int ret = get(fd, h264_ctl(), snc291a() ? 3 : 2, b);
    if (ret < 0) return ret;
    *BitRate = snc291a() ? double(get16(b)) * 4 * m_CurrentFPS : double(get24(b));
    return 0;
}

int XU_H264_Set_BitRate(Video* fd, double BitRate) {
    if (snc291a()) {
        // The inverse of the getter: 960000 / (4 * 24) = 10000. A frame rate of 0 makes the
        // quotient infinite, which truncate_unsigned holds at UINT_MAX; put16 then keeps the low
        // 16 bits.
        const unsigned v = truncate_unsigned(BitRate / (4.0 * m_CurrentFPS));
        return set(fd, h264_ctl(), 3, [&](uint8_t* b) { put16(b, v); });
    }
    const unsigned v = truncate_unsigned(BitRate);
    return set(fd, h264_ctl(), 2, [&](uint8_t* b) { put24(b, v); });
}

int XU_H264_Set_IFRAME(Video* fd) { return set_byte(fd, h264_ctl(), snc291a() ? 6 : 4, 1); }

int XU_H264_Get_SEI(Video* fd, uint8_t* sei) {
    // Nothing is exchanged on this chip, and the result is 0 with *sei untouched, so success alone
    // does not mean that a value was read.
    if (snc291a()) return 0;
    return get_byte(fd, kH264User, 5, sei);
}

int XU_H264_Set_SEI(Video* fd, uint8_t sei) {
    if (snc291a()) return 0;
    return set_byte(fd, kH264User, 5, sei);
}

int XU_H264_Get_GOP(Video* fd, unsigned int* gop) {
    uint8_t b[kMaxBlock];
    int ret = get(fd, kH264User, 3, b);
    if (ret == 0) *gop = get16le(b);
    return ret;
}

int XU_H264_Set_GOP(Video* fd, unsigned int gop) {
    return set(fd, kH264User, 3, [&](uint8_t* b) { put16le(b, gop); });
}

// ---- MJPEG encoder

int XU_MJPG_Get_Bitrate(Video* fd, unsigned int* MJPG_Bitrate) {
    *MJPG_Bitrate = 0;
    uint8_t b[kMaxBlock];
    int ret = get(fd, mjpg_ctl(), snc291a() ? 2 : 1, b);
    if (ret < 0) return ret;
    *MJPG_Bitrate = snc291a() ? get16(b) * 2u * m_CurrentFPS : get32(b);
    return 0;
}

int XU_MJPG_Set_Bitrate(Video* fd, unsigned int MJPG_Bitrate) {
    if (snc291a()) {
        // 32-bit unsigned arithmetic, as the camera's firmware expects the value.
        const uint32_t fps = m_CurrentFPS;
        // At 24 fps a rate of 480000 gives 491520000 / 49152 = 10000, and the getter turns that
        // back into 10000 * 2 * 24. The product wraps from a rate of 4194304 on. A frame rate of 0
        // sends 0 instead of dividing by it.
        const uint32_t v = fps ? uint32_t(MJPG_Bitrate * 1024u) / (fps * 2048u) : 0;
        return set(fd, mjpg_ctl(), 2, [&](uint8_t* b) { put16(b, v); });
    }
    return set(fd, mjpg_ctl(), 1, [&](uint8_t* b) { put32(b, MJPG_Bitrate); });
}

// ---- Image

int XU_IMG_Get_Mirror(Video* fd, uint8_t* Mirror) { return get_byte(fd, img_ctl(), 1, Mirror); }
int XU_IMG_Set_Mirror(Video* fd, uint8_t Mirror) { return set_byte(fd, img_ctl(), 1, Mirror); }
int XU_IMG_Get_Flip(Video* fd, uint8_t* Flip) { return get_byte(fd, img_ctl(), 2, Flip); }
int XU_IMG_Set_Flip(Video* fd, uint8_t Flip) { return set_byte(fd, img_ctl(), 2, Flip); }
int XU_IMG_Get_Color(Video* fd, uint8_t* Color) { return get_byte(fd, img_ctl(), 3, Color); }
int XU_IMG_Set_Color(Video* fd, uint8_t Color) { return set_byte(fd, img_ctl(), 3, Color); }
int XU_IMG_Set_Led_Blinking(Video* fd, uint8_t enable) { return set_byte(fd, img_ctl(), 4, enable); }
int XU_IMG_Set_Led_Blinking_Interval(Video* fd, uint8_t interval) { return set_byte(fd, img_ctl(), 5, interval); }

// ---- Multi-stream encoder

namespace {
int get_stream_info(Video* fd, uint8_t sub, Multistream_Info* info) {
    uint8_t b[kMaxBlock];
    int ret = get(fd, kMulti, sub, b);
    if (ret == 0) {
        info->strm_type = b[0];
        info->format = get16(b + 1);
    }
    return ret;
}

// The stream picked, then a getter's exchange on sub; byte 1 of the answer.
int get_stream_byte(Video* fd, unsigned int stream, uint8_t sub, unsigned int* value) {
    int ret = select_stream(fd, stream);
    if (ret < 0) return ret;
    uint8_t b[kMaxBlock];
    ret = get(fd, kMulti, sub, b);
    // Byte 0 of the answer is skipped; the matching setters put the stream's id there and the
    // value in byte 1.
    if (ret == 0) *value = b[1];
    return ret;
}
}  // namespace

int XU_Multi_Get_status(Video* fd, Multistream_Info* info) { return get_stream_info(fd, 1, info); }
int XU_Multi_Get_Info(Video* fd, Multistream_Info* Info) { return get_stream_info(fd, 2, Info); }

int XU_Multi_Set_Type(Video* fd, unsigned int format) {
    uint8_t b[kMaxBlock];
    int ret = command(fd, kMulti, 2, b);
    if (ret < 0) return ret;
    // The SNC291B refuses these three formats. The command has already gone out by then, but the
    // data block is not sent.
    if (chip_id == CHIP_SNC291B && (format == 4 || format == 8 || format == 16)) return -1;
    b[0] = uint8_t(format);
    return nonpositive(send(fd, kMulti, b));
}

// Sends a pair with 0 so that byte 1 does not keep the sub-command 3.
int XU_Multi_Set_Enable(Video* fd, uint8_t enable) { return set_pair(fd, kMulti, 3, enable, 0); }
int XU_Multi_Get_Enable(Video* fd, uint8_t* enable) { return get_byte(fd, kMulti, 3, enable); }

int XU_Multi_Set_BitRate(Video* fd, unsigned int StreamID, unsigned int BitRate) {
    return set(fd, kMulti, 4, [&](uint8_t* b) {
        b[0] = uint8_t(StreamID);
        put24(b + 1, BitRate);
    });
}

int XU_Multi_Get_BitRate(Video* fd, unsigned int StreamID, unsigned int* BitRate) {
    uint8_t b[kMaxBlock];
    // The same two sends as select_stream, but the read follows directly with no further command:
    // the answer to the selection itself carries the rate in bytes 1 to 3.
    int ret = command(fd, kMulti, 5, b);
    if (ret < 0) return ret;
    b[0] = uint8_t(StreamID);
    ret = send(fd, kMulti, b);
    if (ret < 0) return ret;
    ret = receive(fd, kMulti, b);
    if (ret < 0) return ret;
    *BitRate = unsigned(get24(b + 1));
    return 0;
}

int XU_Multi_Set_QP(Video* fd, unsigned int StreamID, unsigned int QP_Val) {
    // The stream is selected first and its id is then repeated in the data block.
    // XU_Multi_Set_H264Mode relies on the id in the block alone.
    int ret = select_stream(fd, StreamID);
    if (ret < 0) return ret;
    return set_pair(fd, kMulti, 6, uint8_t(StreamID), uint8_t(QP_Val));
}

int XU_Multi_Get_QP(Video* fd, unsigned int StreamID, unsigned int* QP_val) {
    return get_stream_byte(fd, StreamID, 6, QP_val);
}

int XU_Multi_Set_H264Mode(Video* fd, unsigned int StreamID, unsigned int Mode) {
    return set_pair(fd, kMulti, 7, uint8_t(StreamID), uint8_t(Mode));
}

int XU_Multi_Get_H264Mode(Video* fd, unsigned int StreamID, unsigned int* Mode) {
    return get_stream_byte(fd, StreamID, 7, Mode);
}

int XU_Multi_Set_SubStream_FrameRate(Video* fd, unsigned int sub_fps) {
    int main_fps = 0;
    video_get_framerate(fd, &main_fps);
    // A sub-stream may not run faster than the main stream: with the main rate at 30, a request
    // for 60 sends 30. The limit also ensures that the value fits in a byte.
    return set_byte(fd, kMulti, 8, uint8_t(std::min(sub_fps, unsigned(main_fps))));
}

int XU_Multi_Get_SubStream_FrameRate(Video* fd, unsigned int* sub_fps) {
    int main_fps = 0;
    video_get_framerate(fd, &main_fps);
    uint8_t v = 0;
    int ret = get_byte(fd, kMulti, 8, &v);
    if (ret == 0) *sub_fps = std::min(unsigned(v), unsigned(main_fps));
    return ret;
}

int XU_Multi_Set_SubStream_GOP(Video* fd, unsigned int sub_gop) {
    // Held to the main stream's GOP, read from the camera at each call: with a main GOP of 30, a
    // request for 60 sends 30.
    const unsigned int gop = std::min(sub_gop, unsigned(main_gop(fd)));
    return set(fd, kMulti, 9, [&](uint8_t* b) { put16le(b, gop); });
}

int XU_Multi_Get_SubStream_GOP(Video* fd, unsigned int* sub_gop) {
    const unsigned int gop = unsigned(main_gop(fd));
    uint8_t b[kMaxBlock];
    int ret = get(fd, kMulti, 9, b);
    if (ret == 0) *sub_gop = std::min(get16le(b), gop);
    return ret;
}

// ---- On-screen display

int XU_OSD_Timer_Ctrl(Video* fd, uint8_t enable) { return set_byte(fd, kOsd, 0, enable); }

int XU_OSD_Set_RTC(Video* fd, unsigned int year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                   uint8_t second) {
    // Seconds come first and the year last, high byte first: 2024 is 0x07E8 and fills bytes 5 and
    // 6 with 07 E8.
    return set(fd, kOsd, 1, [&](uint8_t* b) {
        b[0] = second;
        b[1] = minute;
        b[2] = hour;
        b[3] = day;
        b[4] = month;
        put16(b + 5, year);
    });
}

int XU_OSD_Get_RTC(Video* fd, unsigned int* year, uint8_t* month, uint8_t* day, uint8_t* hour, uint8_t* minute,
                   uint8_t* second) {
    uint8_t b[kMaxBlock];
    int ret = get(fd, kOsd, 1, b);
    if (ret < 0) return ret;
    *second = b[0];
    *minute = b[1];
    *hour = b[2];
    *day = b[3];
    *month = b[4];
    *year = get16(b + 5);
    return 0;
}

int XU_OSD_Set_Size(Video* fd, uint8_t LineSize, uint8_t BlockSize) {
    // Values above 4 are lowered to 4 without an error, so a later reading can differ from what
    // was asked. The colours below are held the same way.
    return set_pair(fd, kOsd, 2, std::min<uint8_t>(LineSize, 4), std::min<uint8_t>(BlockSize, 4));
}
int XU_OSD_Get_Size(Video* fd, uint8_t* LineSize, uint8_t* BlockSize) {
    return get_pair(fd, kOsd, 2, LineSize, BlockSize);
}
int XU_OSD_Set_Color(Video* fd, uint8_t FontColor, uint8_t BorderColor) {
    return set_pair(fd, kOsd, 3, std::min<uint8_t>(FontColor, 4), std::min<uint8_t>(BorderColor, 4));
}
int XU_OSD_Get_Color(Video* fd, uint8_t* FontColor, uint8_t* BorderColor) {
    return get_pair(fd, kOsd, 3, FontColor, BorderColor);
}
int XU_OSD_Set_Enable(Video* fd, uint8_t Enable_Line, uint8_t Enable_Block) {
    return set_pair(fd, kOsd, 4, Enable_Line, Enable_Block);
}
int XU_OSD_Get_Enable(Video* fd, uint8_t* Enable_Line, uint8_t* Enable_Block) {
    return get_pair(fd, kOsd, 4, Enable_Line, Enable_Block);
}
int XU_OSD_Set_AutoScale(Video* fd, uint8_t Enable_Line, uint8_t Enable_Block) {
    return set_pair(fd, kOsd, 5, Enable_Line, Enable_Block);
}
int XU_OSD_Get_AutoScale(Video* fd, uint8_t* Enable_Line, uint8_t* Enable_Block) {
    return get_pair(fd, kOsd, 5, Enable_Line, Enable_Block);
}
int XU_OSD_Set_Multi_Size(Video* fd, uint8_t Stream0, uint8_t Stream1, uint8_t Stream2) {
    return set_triple(fd, kOsd, 6, Stream0, Stream1, Stream2);
}
int XU_OSD_Get_Multi_Size(Video* fd, uint8_t* Stream0, uint8_t* Stream1, uint8_t* Stream2) {
    return get_triple(fd, kOsd, 6, Stream0, Stream1, Stream2);
}

int XU_OSD_Set_String(Video* fd, uint8_t group, const char* String) {
    return set(fd, kOsd, 7, [&](uint8_t* b) {
        // Byte 0 tells writing (1) from reading (0), and byte 1 is the group. Each group holds 8
        // characters; longer text is cut there.
        b[0] = 1;
        b[1] = group;
        // Up to the string's end: a shorter string is padded, never read past.
        std::memset(b + 2, 0, 8);
        if (String) std::memcpy(b + 2, String, strnlen(String, 8));
    });
}

int XU_OSD_Get_String(Video* fd, uint8_t group, char* String) {
    uint8_t b[kMaxBlock];
    int ret = command(fd, kOsd, 7, b);
    if (ret < 0) return ret;
    b[0] = 0;
    b[1] = group;
    ret = send(fd, kOsd, b);
    if (ret < 0) return ret;
    ret = receive(fd, kOsd, b);
    if (ret < 0) return ret;
    // Copies 8 bytes and adds no terminator. The caller needs room for 8, and for a ninth zero
    // byte if the text is used as a C string.
    std::memcpy(String, b + 2, 8);
    return 0;
}

int XU_OSD_Set_Start_Position(Video* fd, uint8_t OSD_Type, unsigned int RowStart, unsigned int ColStart) {
    return set(fd, kOsd, 8, [&](uint8_t* b) {
        // A type of 4 or more is replaced by 0 and not refused. One call sets one position, while
        // the getter returns the line's and the block's together in a different byte layout.
        b[0] = OSD_Type >= 4 ? 0 : OSD_Type;
        put16(b + 1, RowStart);
        put16(b + 3, ColStart);
    });
}

int XU_OSD_Get_Start_Position(Video* fd, unsigned int* LineRowStart, unsigned int* LineColStart,
                              unsigned int* BlockRowStart, unsigned int* BlockColStart) {
    uint8_t b[kMaxBlock];
    int ret = get(fd, kOsd, 8, b);
    if (ret < 0) return ret;
    *LineRowStart = get16(b);
    *LineColStart = get16(b + 2);
    *BlockRowStart = get16(b + 4);
    *BlockColStart = get16(b + 6);
    return 0;
}

int XU_OSD_Set_MS_Start_Position(Video* fd, uint8_t StreamID, uint8_t RowStart, uint8_t ColStart) {
    return set_triple(fd, kOsd, 9, StreamID, RowStart, ColStart);
}

int XU_OSD_Get_MS_Start_Position(Video* fd, uint8_t* S0_Row, uint8_t* S0_Col, uint8_t* S1_Row, uint8_t* S1_Col,
                                 uint8_t* S2_Row, uint8_t* S2_Col) {
    uint8_t b[kMaxBlock];
    int ret = get(fd, kOsd, 9, b);
    if (ret < 0) return ret;
    *S0_Row = b[0];
    *S0_Col = b[1];
    *S1_Row = b[2];
    *S1_Col = b[3];
    *S2_Row = b[4];
    *S2_Col = b[5];
    return 0;
}

int XU_OSD_Set_CarcamCtrl(Video* fd, uint8_t SpeedEn, uint8_t CoordinateEn, uint8_t CoordinateCtrl) {
    return set_triple(fd, kOsd, 10, SpeedEn, CoordinateEn, CoordinateCtrl);
}
int XU_OSD_Get_CarcamCtrl(Video* fd, uint8_t* SpeedEn, uint8_t* CoordinateEn, uint8_t* CoordinateCtrl) {
    return get_triple(fd, kOsd, 10, SpeedEn, CoordinateEn, CoordinateCtrl);
}

int XU_OSD_Set_Speed(Video* fd, unsigned int Speed) {
    return set(fd, kOsd, 11, [&](uint8_t* b) { put16(b, Speed); });
}

int XU_OSD_Get_Speed(Video* fd, unsigned int* Speed) {
    uint8_t b[kMaxBlock];
    int ret = get(fd, kOsd, 11, b);
    if (ret == 0) *Speed = get16(b);
    return ret;
}

// Vaule must hold 6 bytes, sent in two groups of 3 with a zero byte between them. Sub-command 12
// also serves XU_OSD_Set_Coordinate2, whose layout differs, so a value should be read with the
// getter that matches its setter.
int XU_OSD_Set_Coordinate1(Video* fd, uint8_t Direction, const uint8_t* Vaule) {
    return set(fd, kOsd, 12, [&](uint8_t* b) {
        b[0] = Direction;
        std::memcpy(b + 1, Vaule, 3);
        b[4] = 0;
        std::memcpy(b + 5, Vaule + 3, 3);
    });
}

int XU_OSD_Get_Coordinate1(Video* fd, uint8_t* Direction, uint8_t* Vaule) {
    uint8_t b[kMaxBlock];
    int ret = get(fd, kOsd, 12, b);
    if (ret < 0) return ret;
    *Direction = b[0];
    std::memcpy(Vaule, b + 1, 3);
    std::memcpy(Vaule + 3, b + 5, 3);
    return 0;
}

int XU_OSD_Set_Coordinate2(Video* fd, uint8_t Direction, uint8_t Vaule1, unsigned long Vaule2, uint8_t Vaule3,
                           unsigned long Vaule4) {
    // Nine bytes in all: the direction, then twice a single byte followed by a 24-bit number, high
    // byte first.
    return set(fd, kOsd, 12, [&](uint8_t* b) {
        b[0] = Direction;
        b[1] = Vaule1;
        put24(b + 2, Vaule2);
        b[5] = Vaule3;
        put24(b + 6, Vaule4);
    });
}

int XU_OSD_Get_Coordinate2(Video* fd, uint8_t* Direction, uint8_t* Vaule1, unsigned long* Vaule2, uint8_t* Vaule3,
                           unsigned long* Vaule4) {
    uint8_t b[kMaxBlock];
    int ret = get(fd, kOsd, 12, b);
    if (ret < 0) return ret;
    *Direction = b[0];
    *Vaule1 = b[1];
    *Vaule2 = get24(b + 2);
    *Vaule3 = b[5];
    *Vaule4 = get24(b + 6);
    return 0;
}

// ---- Motion detection

int XU_MD_Set_Mode(Video* fd, uint8_t Enable) { return set_byte(fd, kMd, 1, Enable); }
int XU_MD_Get_Mode(Video* fd, uint8_t* Enable) { return get_byte(fd, kMd, 1, Enable); }

int XU_MD_Set_Threshold(Video* fd, unsigned int MD_Threshold) {
    return set(fd, kMd, 2, [&](uint8_t* b) { put16(b, MD_Threshold); });
}

int XU_MD_Get_Threshold(Video* fd, unsigned int* MD_Threshold) {
    uint8_t b[kMaxBlock];
    int ret = get(fd, kMd, 2, b);
    if (ret == 0) *MD_Threshold = get16(b);
    return ret;
}

namespace {
int set_md_block(Video* fd, uint8_t sub, const uint8_t* bytes) {
    // Copies 24 bytes whatever the caller passes, so masks and results must be full blocks. They
    // overwrite the whole command block, leaving no trace of the sub-command.
    return set(fd, kMd, sub, [&](uint8_t* b) { std::memcpy(b, bytes, kMd.size); });
}
int get_md_block(Video* fd, uint8_t sub, uint8_t* bytes) {
    uint8_t b[kMaxBlock];
    int ret = get(fd, kMd, sub, b);
    if (ret == 0) std::memcpy(bytes, b, kMd.size);
    return ret;
}
}  // namespace

int XU_MD_Set_Mask(Video* fd, const uint8_t* Mask) { return set_md_block(fd, 3, Mask); }
int XU_MD_Get_Mask(Video* fd, uint8_t* Mask) { return get_md_block(fd, 3, Mask); }
int XU_MD_Set_RESULT(Video* fd, const uint8_t* Result) { return set_md_block(fd, 4, Result); }
int XU_MD_Get_RESULT(Video* fd, uint8_t* Result) { return get_md_block(fd, 4, Result); }

// ---- GPIO and frame-rate reduction

int XU_GPIO_Ctrl_Set(Video* fd, uint8_t GPIO_En, uint8_t GPIO_Value) { return set_pair(fd, kGpio, 1, GPIO_En, GPIO_Value); }
int XU_GPIO_Ctrl_Get(Video* fd, uint8_t* GPIO_En, uint8_t* GPIO_OutputValue, uint8_t* GPIO_InputValue) {
    // The answer has one byte more than the setter sends: the input value follows the enable and
    // output bytes.
    return get_triple(fd, kGpio, 1, GPIO_En, GPIO_OutputValue, GPIO_InputValue);
}
int XU_Frame_Drop_En_Set(Video* fd, uint8_t Stream1_En, uint8_t Stream2_En) {
    return set_pair(fd, kFrameDrop, 1, Stream1_En, Stream2_En);
}
int XU_Frame_Drop_En_Get(Video* fd, uint8_t* Stream1_En, uint8_t* Stream2_En) {
    return get_pair(fd, kFrameDrop, 1, Stream1_En, Stream2_En);
}
int XU_Frame_Drop_Ctrl_Set(Video* fd, uint8_t Stream1_fps, uint8_t Stream2_fps) {
    return set_pair(fd, kFrameDrop, 2, Stream1_fps, Stream2_fps);
}
int XU_Frame_Drop_Ctrl_Get(Video* fd, uint8_t* Stream1_fps, uint8_t* Stream2_fps) {
    return get_pair(fd, kFrameDrop, 2, Stream1_fps, Stream2_fps);
}

// ---- Helpers

int GetKernelVersion() { return kKernelVersion; }

// Gives a fixed 30 without asking the camera, and the sub-stream rate limits rest on it. It is
// separate from m_CurrentFPS, so changing one does not change the other.
int video_get_framerate(Video*, int* framerate) {
    *framerate = kMainFrameRate;
    return 0;
}
