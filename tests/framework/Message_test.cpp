/*
 * Checks the message record that tasks exchange: a type, a command, four pointer-wide parameters
 * and a payload of 256 bytes. The constructors fill the record and print an error when the payload
 * is unusable, so the payload test captures stdout while the messages are built and matches the
 * errors afterwards. The other tests cover the record's layout, the bounds of the parameter index,
 * copying and the empty message.
 */
#include "framework/base/Message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
// Takes all 256 bytes by length, because a payload that fills the field has no terminator.
std::string sub_text(const CMessage& m) {
    return std::string(reinterpret_cast<const char*>(m.GetSubParameter()), CMessage::kSubSize);
}
}  // namespace

TEST(Message, RecordIsPointerWideAndTravelsWithoutItsType) {
    EXPECT_EQ(sizeof(__tagMESSAGEType::param[0]), sizeof(void*));
    // System V message calls take a size that leaves out the leading mtype, so the wire size must
    // leave it out too.
    EXPECT_EQ(kMessageWireSize, sizeof(__tagMESSAGEType) - sizeof(long));
    EXPECT_EQ(sizeof(__tagMESSAGEType::sub), 256u);
    int local = 0;
    // An address and both ends of intptr_t would come back changed if a parameter were narrowed to
    // int on the way.
    CMessage m(7, reinterpret_cast<intptr_t>(&local), -1, INTPTR_MAX, INTPTR_MIN);
    EXPECT_EQ(reinterpret_cast<int*>(m.GetParameter(0)), &local);
    EXPECT_EQ(m.GetParameter(1), -1);
    EXPECT_EQ(m.GetParameter(2), INTPTR_MAX);
    EXPECT_EQ(m.GetParameter(3), INTPTR_MIN);
}

TEST(Message, PayloadRulesOfTheConstructors) {
    const std::string long_text(300, 'q');
    const std::vector<uint8_t> full(256, 0xA5), over(257, 0x5A);
    struct Case {
        const char* what;
        CMessage message;
        std::string want_sub;     // the 256 payload bytes
        const char* want_error;   // the console error, or null
    };
    // Capturing starts before the table, since the errors are printed while its messages are
    // constructed.
    testing::internal::CaptureStdout();
    // Text that is too long is cut to 256 bytes without an error, but data of 257 bytes is refused
    // whole and leaves the payload zero. A refused payload does not spoil the rest: the command is
    // still 1.
    const Case cases[] = {
        {"short text", CMessage(1, "hello"), std::string("hello") + std::string(251, '\0'), nullptr},
        {"300-byte text", CMessage(1, long_text.c_str()), std::string(256, 'q'), nullptr},
        {"null text", CMessage(1, static_cast<const char*>(nullptr)), std::string(256, '\0'), "sub data is null"},
        {"256 bytes", CMessage(1, full.data(), 256), std::string(256, '\xA5'), nullptr},
        {"257 bytes", CMessage(1, over.data(), 257), std::string(256, '\0'), " sub data size is wrong"},
        {"0 bytes", CMessage(1, full.data(), 0), std::string(256, '\0'), " sub data size is wrong"},
        {"null data", CMessage(1, static_cast<const void*>(nullptr), 4), std::string(256, '\0'), "sub data is null"},
        {"params and text", CMessage(1, 1, 2, 3, 4, "ab"), std::string("ab") + std::string(254, '\0'), nullptr},
        {"params and data", CMessage(1, 1, 2, 3, 4, full.data(), 3), std::string(3, '\xA5') + std::string(253, '\0'), nullptr},
    };
    std::string out = testing::internal::GetCapturedStdout();
    size_t at = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(sub_text(c.message), c.want_sub) << c.what;
        EXPECT_EQ(c.message.GetCommand(), 1) << c.what;
        if (c.want_error) {
            std::string tail = std::string(": error: ") + c.want_error + "\n\33[0m";
            size_t found = out.find(tail, at);
            ASSERT_NE(found, std::string::npos) << c.what << "\n" << out;
            // Searches back from the error text to the colour escape that opens its line, so the
            // tag and function name are checked on that same line.
            size_t line = out.rfind("\33[1;31;49m[<<", found);
            ASSERT_NE(line, std::string::npos) << c.what;
            EXPECT_NE(out.substr(line, found - line).find(">> vexmora/base/Message:CMessage:"),
                      std::string::npos)
                << c.what;
            // The next search starts behind this error, so the errors must come in the order of
            // the cases and none can match twice.
            at = found + tail.size();
        }
    }
    EXPECT_EQ(out.find("error", at), std::string::npos) << "no other error lines";
    // Index 7 is the "params and text" case; a case added before it moves the index.
    EXPECT_EQ(cases[7].message.GetParameter(3), 4);
}

TEST(Message, ParameterIndexesOutsideZeroToThreeAreIgnored) {
    CMessage m(3, 10, 20, 30, 40);
    m.SetParameter(4, 99);
    m.SetParameter(-1, 99);
    EXPECT_EQ(m.GetParameter(4), 0);
    EXPECT_EQ(m.GetParameter(-1), 0);
    // The refused writes at 4 and -1 must not have landed on a neighbour: the values are still 10,
    // 20, 30 and 40.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.GetParameter(i), 10 * (i + 1));
    m.SetParameter(2, 7);
    EXPECT_EQ(m.GetParameter(2), 7);
}

TEST(Message, CopiesCarryTheWholeRecord) {
    CMessage a(0x2100002, 1, 2, 3, 4, "payload");
    // The type is no constructor argument, so it is set in the record directly to show that copies
    // take it along.
    a.GetMessage()->mtype = 5;
    CMessage b(a);
    CMessage c;
    c = a;
    CMessage d(*a.GetMessage());
    CMessage e;
    e = *a.GetMessage();
    for (const CMessage* m : {&b, &c, &d, &e}) {
        // memcmp also sees any padding between the fields, so a copy has to carry the record's
        // bytes and not just its members.
        EXPECT_EQ(memcmp(m->GetMessage(), a.GetMessage(), sizeof(__tagMESSAGEType)), 0);
        EXPECT_EQ(m->GetType(), 5);
    }
    EXPECT_EQ(*a.GetMainParameter(), 0x2100002);
}

TEST(Message, EmptyMessageIsZeroed) {
    CMessage m;
    __tagMESSAGEType zero;
    // memset clears padding as well, which the comparison below would otherwise trip over.
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(m.GetMessage(), &zero, sizeof(zero)), 0);
    m.SetCommand(CMD_QUIT);
    EXPECT_EQ(m.GetCommand(), 0x1000001);
}
