// The wire format: tags as little-endian integers, the declared tag list, the frame header,
// and how the request decoder cuts a byte stream.

#include "link/okarn/oKarnProtocol.h"
#include "link/okarn/oKarnRequest.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {
// The tags expected in the declared list, written as text so that the test below can rebuild each
// integer from its letters. Tags such as "GCFG" and "EVNT" have constants too but are not in this
// table, so they do not count towards the 137.
const char* const kDeclared[] = {
    "CONN", "NACK", "ACKS", "ACKN", "ACKV", "ACKA", "SSVR", "SVSS", "SVSP", "SYNC", "GVCI", "SVCI", "SCHN", "GCHL",
    "GSFR", "SSFR", "SSF2", "PING", "GPUB", "SPUB", "AUTH", "AUOK", "AUNO", "GEIP", "SEIP", "RGI2", "RGIP", "RGST",
    "RGLV", "GTIF", "STIF", "RGSB", "CHCN", "SCH1", "SCH2", "GMAC", "SMAC", "GMZI", "SMZI", "GRSI", "GSTA", "SEAN",
    "SASS", "GHDR", "SASP", "SAOS", "SAOP", "AOSN", "SCIP", "GSID", "SSID", "SSDT", "GSDT", "DSID", "DSDT", "SSRC",
    "GRLA", "SRLA", "GRLY", "SRLY", "GRLM", "SRLM", "GRLD", "SRLD", "GRLH", "SRLH", "GRST", "GRS2", "STOP", "SMOD",
    "GMLD", "SMLD", "GMLH", "SMLH", "ACKR", "GSLH", "GSLD", "IRTV", "IRCV", "ORTV", "ORTA", "ORCV", "NCTL", "VIDT",
    "GSLT", "GSL2", "GVAL", "SVAL", "SBIT", "GBCI", "SBCI", "SNIC", "GVER", "SVER", "SLOG", "GLLT", "SLLT", "GLDT",
    "SLDT", "REBT", "FIRM", "FIRQ", "FIOK", "FINO", "FIPS", "GMD5", "SMD5", "SCAM", "SSEC", "SCIF", "GPR2", "GPR4",
    "GSC2", "SSC2", "SRC2", "S232", "SANT", "SRNT", "GLNT", "SLNT", "GJPG", "SJPG", "GOSD", "GDAT", "SDAT", "SR1N",
    "SR1F", "SR2N", "SR2F", "GBIF", "SBIF", "GBST", "SBST", "WAOF", "WAON", "WTLO", "WTLN"};

// Takes the first four characters as they lie in memory and ignores the terminating zero. The
// result is the little-endian value only on a little-endian host. memcpy is used because the text
// need not be aligned for an int32_t.
int32_t le(const char* t) {
    int32_t v;
    memcpy(&v, t, 4);
    return v;
}

// Joins the parts with nothing between them. A part given as a plain literal ends at its first
// zero byte, so operands that contain zeros have to come from i32() or from a string with an
// explicit length.
std::vector<uint8_t> stream(std::initializer_list<std::string> parts) {
    std::vector<uint8_t> out;
    for (const std::string& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The explicit length of 4 keeps the zero bytes: i32(4) is 04 00 00 00, which a string built
// without a length would cut after the first byte.
std::string i32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
}  // namespace

TEST(Protocol, TagsAreLittleEndianIntegers) {
    // 'C' 'O' 'N' 'N' is 43 4F 4E 4E, read from the low byte up as 0x4E4E4F43, which is
    // 1313754947.
    EXPECT_EQ(CMD_CONN, 1313754947);
    EXPECT_EQ(kCMDListCount, 137);
    ASSERT_EQ(sizeof kDeclared / sizeof kDeclared[0], 137u);
    std::set<int32_t> values;
    for (const char* t : kDeclared) values.insert(le(t));
    // The set drops duplicates, so a full count proves that no two tags share a value.
    EXPECT_EQ(values.size(), 137u);
    EXPECT_EQ(CMD_WTLN, le("WTLN"));
    EXPECT_EQ(CMD_SDAT, le("SDAT"));
    EXPECT_EQ(CMD_GCFG, le("GCFG"));
    EXPECT_EQ(CMD_EVNT, le("EVNT"));
}

TEST(Protocol, FrameHeaderIsThirteenPackedBytes) {
    StreamingHeader_T h;
    memcpy(h.Cmd, "SDAT", 4);
    h.CamType = 4;
    // 1250 is 0x04E2 and goes out as E2 04 00 00 at offset 5. Size follows at offset 9, with no
    // padding after the single CamType byte.
    h.SystemVoltage = 1250;
    h.Size = 0x01020304;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&h);
    const uint8_t want[13] = {'S', 'D', 'A', 'T', 4, 0xE2, 0x04, 0, 0, 4, 3, 2, 1};
    EXPECT_EQ(memcmp(b, want, 13), 0);
}

// Each request: the bytes it takes and what it carries; a stream missing bytes waits.
TEST(RequestDecoder, CutsEachRequest) {
    // For a complete request, used is the 4-byte tag plus its operands: "SCFG 4" takes 4 + 4 + 4 +
    // 4 = 16. Every other result expects used to be 0. A zero or negative length carries no data,
    // so such a request ends after 12 bytes.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
        size_t used;
        int32_t id, length, value;
        uint8_t cam;
    } cases[] = {
        {"CONN", stream({"CONN"}), DECODE_REQUEST, 4, 0, 0, 0, 0},
        {"PING and more", stream({"PINGPI"}), DECODE_REQUEST, 4, 0, 0, 0, 0},
        {"SVSS", stream({"SVSS", "\x03"}), DECODE_REQUEST, 5, 0, 0, 0, 3},
        {"SVSS without camera", stream({"SVSS"}), DECODE_MORE, 0, 0, 0, 0, 0},
        {"GCFG", stream({"GCFG", i32(200)}), DECODE_REQUEST, 8, 200, 0, 0, 0},
        {"GCFG short", stream({"GCFG", "\x01\x02"}), DECODE_MORE, 0, 0, 0, 0, 0},
        {"SCFG 4", stream({"SCFG", i32(10), i32(4), i32(3)}), DECODE_REQUEST, 16, 10, 4, 3, 0},
        {"SCFG 0", stream({"SCFG", i32(10), i32(0)}), DECODE_REQUEST, 12, 10, 0, 0, 0},
        {"SCFG INT_MIN", stream({"SCFG", i32(10), i32(INT_MIN)}), DECODE_REQUEST, 12, 10, INT_MIN, 0, 0},
        {"SCFG 1", stream({"SCFG", i32(12), i32(1), "\x05"}), DECODE_REQUEST, 13, 12, 1, 5, 0},
        {"SCFG 3", stream({"SCFG", i32(12), i32(3), "\x01\x02\x03"}), DECODE_REQUEST, 15, 12, 3, 0x030201, 0},
        {"SCFG 64", stream({"SCFG", i32(1), i32(64), std::string(64, '\x01')}), DECODE_REQUEST, 76, 1, 64, 0x01010101, 0},
        {"SCFG data missing", stream({"SCFG", i32(1), i32(4), "\x01"}), DECODE_MORE, 0, 0, 0, 0, 0},
        {"SCFG 65", stream({"SCFG", i32(1), i32(65)}), DECODE_TOO_LONG, 0, 0, 65, 0, 0},
        {"SCFG INT_MAX", stream({"SCFG", i32(1), i32(INT_MAX)}), DECODE_TOO_LONG, 0, 0, INT_MAX, 0, 0},
        {"ABCD", stream({"ABCD"}), DECODE_UNDEFINED, 0, 0, 0, 0, 0},
        {"SDAT is a reply", stream({"SDAT"}), DECODE_UNDEFINED, 0, 0, 0, 0, 0},
        {"three bytes", stream({"CON"}), DECODE_MORE, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // An exact-size buffer, so that a read beyond it would be caught.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[c.bytes.size()]);
        memcpy(buf.get(), c.bytes.data(), c.bytes.size());
        oKarnRequest_T req;
        // No case expects 99, so a decoder that left used unset would fail, also where 0 is
        // wanted.
        size_t used = 99;
        EXPECT_EQ(oKarnDecodeRequest(buf.get(), c.bytes.size(), &req, &used), c.result) << c.name;
        EXPECT_EQ(used, c.used) << c.name;
        // A length over the limit is still reported, but the other fields count only for a
        // complete request: "SCFG 65" sends id 1 while its row holds 0. For the remaining results
        // req is not looked at, as it starts uninitialised.
        if (c.result == DECODE_REQUEST || c.result == DECODE_TOO_LONG) {
            EXPECT_EQ(req.length, c.length) << c.name;
            if (c.result == DECODE_REQUEST) {
                EXPECT_EQ(req.id, c.id) << c.name;
                // The value comes from the first four data bytes at most, low byte first, with
                // missing high bytes zero: 01 02 03 gives 0x030201, and 64 bytes of 01 give
                // 0x01010101.
                EXPECT_EQ(req.value, c.value) << c.name;
                EXPECT_EQ(req.cam, c.cam) << c.name;
            }
        }
    }
}
