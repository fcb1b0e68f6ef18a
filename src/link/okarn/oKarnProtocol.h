#pragma once
// The phone link's wire format, shared by everything that reads or writes it: every integer
// is a 32-bit little-endian value unless marked as one byte, fields follow each other without
// padding, and every message begins with a four-character tag, compared as the little-endian
// integer of its bytes ("CONN" is 1313754947). No message has a length prefix: the tag fixes
// what follows, except for a frame (its header holds the payload size) and a setting write
// (it holds the data length). Constants and layouts only.

#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire's integers are the host's");

// The integer of a four-character tag.
constexpr int32_t oKarnTag(const char (&t)[5]) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned char>(t[0])) |
                                static_cast<uint32_t>(static_cast<unsigned char>(t[1])) << 8 |
                                static_cast<uint32_t>(static_cast<unsigned char>(t[2])) << 16 |
                                static_cast<uint32_t>(static_cast<unsigned char>(t[3])) << 24);
}

// The declared tags, in declaration order (137). Only those of the request and reply tables
// below are sent or accepted.
enum CMDList : int32_t {
    CMD_CONN = oKarnTag("CONN"), CMD_NACK = oKarnTag("NACK"), CMD_ACKS = oKarnTag("ACKS"), CMD_ACKN = oKarnTag("ACKN"),
    CMD_ACKV = oKarnTag("ACKV"), CMD_ACKA = oKarnTag("ACKA"), CMD_SSVR = oKarnTag("SSVR"), CMD_SVSS = oKarnTag("SVSS"),
    CMD_SVSP = oKarnTag("SVSP"), CMD_SYNC = oKarnTag("SYNC"), CMD_GVCI = oKarnTag("GVCI"), CMD_SVCI = oKarnTag("SVCI"),
    CMD_SCHN = oKarnTag("SCHN"), CMD_GCHL = oKarnTag("GCHL"), CMD_GSFR = oKarnTag("GSFR"), CMD_SSFR = oKarnTag("SSFR"),
    CMD_SSF2 = oKarnTag("SSF2"), CMD_PING = oKarnTag("PING"), CMD_GPUB = oKarnTag("GPUB"), CMD_SPUB = oKarnTag("SPUB"),
    CMD_AUTH = oKarnTag("AUTH"), CMD_AUOK = oKarnTag("AUOK"), CMD_AUNO = oKarnTag("AUNO"), CMD_GEIP = oKarnTag("GEIP"),
    CMD_SEIP = oKarnTag("SEIP"), CMD_RGI2 = oKarnTag("RGI2"), CMD_RGIP = oKarnTag("RGIP"), CMD_RGST = oKarnTag("RGST"),
    CMD_RGLV = oKarnTag("RGLV"), CMD_GTIF = oKarnTag("GTIF"), CMD_STIF = oKarnTag("STIF"), CMD_RGSB = oKarnTag("RGSB"),
    CMD_CHCN = oKarnTag("CHCN"), CMD_SCH1 = oKarnTag("SCH1"), CMD_SCH2 = oKarnTag("SCH2"), CMD_GMAC = oKarnTag("GMAC"),
    CMD_SMAC = oKarnTag("SMAC"), CMD_GMZI = oKarnTag("GMZI"), CMD_SMZI = oKarnTag("SMZI"), CMD_GRSI = oKarnTag("GRSI"),
    CMD_GSTA = oKarnTag("GSTA"), CMD_SEAN = oKarnTag("SEAN"), CMD_SASS = oKarnTag("SASS"), CMD_GHDR = oKarnTag("GHDR"),
    CMD_SASP = oKarnTag("SASP"), CMD_SAOS = oKarnTag("SAOS"), CMD_SAOP = oKarnTag("SAOP"), CMD_AOSN = oKarnTag("AOSN"),
    CMD_SCIP = oKarnTag("SCIP"), CMD_GSID = oKarnTag("GSID"), CMD_SSID = oKarnTag("SSID"), CMD_SSDT = oKarnTag("SSDT"),
    CMD_GSDT = oKarnTag("GSDT"), CMD_DSID = oKarnTag("DSID"), CMD_DSDT = oKarnTag("DSDT"), CMD_SSRC = oKarnTag("SSRC"),
    CMD_GRLA = oKarnTag("GRLA"), CMD_SRLA = oKarnTag("SRLA"), CMD_GRLY = oKarnTag("GRLY"), CMD_SRLY = oKarnTag("SRLY"),
    CMD_GRLM = oKarnTag("GRLM"), CMD_SRLM = oKarnTag("SRLM"), CMD_GRLD = oKarnTag("GRLD"), CMD_SRLD = oKarnTag("SRLD"),
    CMD_GRLH = oKarnTag("GRLH"), CMD_SRLH = oKarnTag("SRLH"), CMD_GRST = oKarnTag("GRST"), CMD_GRS2 = oKarnTag("GRS2"),
    CMD_STOP = oKarnTag("STOP"), CMD_SMOD = oKarnTag("SMOD"), CMD_GMLD = oKarnTag("GMLD"), CMD_SMLD = oKarnTag("SMLD"),
    CMD_GMLH = oKarnTag("GMLH"), CMD_SMLH = oKarnTag("SMLH"), CMD_ACKR = oKarnTag("ACKR"), CMD_GSLH = oKarnTag("GSLH"),
    CMD_GSLD = oKarnTag("GSLD"), CMD_IRTV = oKarnTag("IRTV"), CMD_IRCV = oKarnTag("IRCV"), CMD_ORTV = oKarnTag("ORTV"),
    CMD_ORTA = oKarnTag("ORTA"), CMD_ORCV = oKarnTag("ORCV"), CMD_NCTL = oKarnTag("NCTL"), CMD_VIDT = oKarnTag("VIDT"),
    CMD_GSLT = oKarnTag("GSLT"), CMD_GSL2 = oKarnTag("GSL2"), CMD_GVAL = oKarnTag("GVAL"), CMD_SVAL = oKarnTag("SVAL"),
    CMD_SBIT = oKarnTag("SBIT"), CMD_GBCI = oKarnTag("GBCI"), CMD_SBCI = oKarnTag("SBCI"), CMD_SNIC = oKarnTag("SNIC"),
    CMD_GVER = oKarnTag("GVER"), CMD_SVER = oKarnTag("SVER"), CMD_SLOG = oKarnTag("SLOG"), CMD_GLLT = oKarnTag("GLLT"),
    CMD_SLLT = oKarnTag("SLLT"), CMD_GLDT = oKarnTag("GLDT"), CMD_SLDT = oKarnTag("SLDT"), CMD_REBT = oKarnTag("REBT"),
    CMD_FIRM = oKarnTag("FIRM"), CMD_FIRQ = oKarnTag("FIRQ"), CMD_FIOK = oKarnTag("FIOK"), CMD_FINO = oKarnTag("FINO"),
    CMD_FIPS = oKarnTag("FIPS"), CMD_GMD5 = oKarnTag("GMD5"), CMD_SMD5 = oKarnTag("SMD5"), CMD_SCAM = oKarnTag("SCAM"),
    CMD_SSEC = oKarnTag("SSEC"), CMD_SCIF = oKarnTag("SCIF"), CMD_GPR2 = oKarnTag("GPR2"), CMD_GPR4 = oKarnTag("GPR4"),
    CMD_GSC2 = oKarnTag("GSC2"), CMD_SSC2 = oKarnTag("SSC2"), CMD_SRC2 = oKarnTag("SRC2"), CMD_S232 = oKarnTag("S232"),
    CMD_SANT = oKarnTag("SANT"), CMD_SRNT = oKarnTag("SRNT"), CMD_GLNT = oKarnTag("GLNT"), CMD_SLNT = oKarnTag("SLNT"),
    CMD_GJPG = oKarnTag("GJPG"), CMD_SJPG = oKarnTag("SJPG"), CMD_GOSD = oKarnTag("GOSD"), CMD_GDAT = oKarnTag("GDAT"),
    CMD_SDAT = oKarnTag("SDAT"), CMD_SR1N = oKarnTag("SR1N"), CMD_SR1F = oKarnTag("SR1F"), CMD_SR2N = oKarnTag("SR2N"),
    CMD_SR2F = oKarnTag("SR2F"), CMD_GBIF = oKarnTag("GBIF"), CMD_SBIF = oKarnTag("SBIF"), CMD_GBST = oKarnTag("GBST"),
    CMD_SBST = oKarnTag("SBST"), CMD_WAOF = oKarnTag("WAOF"), CMD_WAON = oKarnTag("WAON"), CMD_WTLO = oKarnTag("WTLO"),
    CMD_WTLN = oKarnTag("WTLN"),
};
constexpr int kCMDListCount = 137;

// Tags used on the wire without being declared above.
constexpr int32_t CMD_GCFG = oKarnTag("GCFG");
constexpr int32_t CMD_SCFG = oKarnTag("SCFG");
constexpr int32_t CMD_SCFM = oKarnTag("SCFM");
constexpr int32_t CMD_SRON = oKarnTag("SRON");
constexpr int32_t CMD_SROF = oKarnTag("SROF");
constexpr int32_t CMD_SCHL = oKarnTag("SCHL");
constexpr int32_t CMD_SCOK = oKarnTag("SCOK");
constexpr int32_t CMD_EVNT = oKarnTag("EVNT");

// Declared beside the protocol; not used on the wire.
enum ChannelInfo { CH_NONE = 0, CH_FRONT = 1, CH_REAR = 2, CH_INSIDE = 4 };

// Camera types with a preview encoder, and their bits in the channel mask.
constexpr int kCamFront = 3;   // VIDEO_TYPE_ISP
constexpr int kCamRear = 4;    // VIDEO_TYPE_CIF
constexpr int kMaskFront = 1;
constexpr int kMaskRear = 2;

// The frame header: "SDAT", the camera type, the supply voltage in hundredths of a volt
// (truncated) and the payload size.
struct __attribute__((packed)) StreamingHeader_T {
    char Cmd[4];
    uint8_t CamType;
    int32_t SystemVoltage;
    int32_t Size;
};
static_assert(sizeof(StreamingHeader_T) == 13, "the frame header is 13 bytes");
static_assert(offsetof(StreamingHeader_T, CamType) == 4 && offsetof(StreamingHeader_T, SystemVoltage) == 5 &&
                  offsetof(StreamingHeader_T, Size) == 9,
              "the frame header is a wire layout");

// Supply voltage in the header's unit: volts times 100, truncated toward zero.
inline int32_t oKarnVoltage(double volts) { return static_cast<int32_t>(volts * 100.0); }

// Writes a tag or an integer into a message being built.
inline uint8_t* oKarnPut(uint8_t* p, int32_t v) {
    memcpy(p, &v, 4);
    return p + 4;
}
inline int32_t oKarnGet(const uint8_t* p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}
