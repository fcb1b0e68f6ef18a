/*
 * Builds and copies the fixed-size record that carries a command, four parameters and a payload.
 * Each constructor first runs OnCreate, which zeroes the whole record, and then fills in its part,
 * so whatever is not given reads as zero. Payloads go through SetText or SetData, which log a bad
 * argument and leave the payload as it was.
 */
#include "framework/base/Message.h"

#include "framework/helper/Debug.h"

#include <cstring>

namespace {
constexpr const char* kPath = "vexmora/base/Message";

// The payload checks belong to the constructors, whose name the line carries.
void log_payload_error(int line, const char* text) {
    CDebug::Print(CDebug::Bold, CDebug::Red, CDebug::Default, "[<<%8d>> %s:%s:%d: error: %s%s\n",
                  getMTimeStamp(), kPath, "CMessage", line, text, "");
}
}  // namespace

CMessage::CMessage() { OnCreate(); }

CMessage::CMessage(const CMessage& other) : CObject(other) {
    // Has to precede the copy, because OnCreate clears the record.
    OnCreate();
    memcpy(&m_Message, &other.m_Message, sizeof(m_Message));
}

CMessage::CMessage(const __tagMESSAGEType& record) {
    OnCreate();
    memcpy(&m_Message, &record, sizeof(m_Message));
}

CMessage::CMessage(int command) {
    OnCreate();
    m_Message.command = command;
}

CMessage::CMessage(int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3) {
    OnCreate();
    m_Message.command = command;
    SetParameters(p0, p1, p2, p3);
}

CMessage::CMessage(int command, const char* text) {
    OnCreate();
    m_Message.command = command;
    SetText(text);
}

CMessage::CMessage(int command, const void* data, unsigned len) {
    OnCreate();
    m_Message.command = command;
    SetData(data, len);
}

CMessage::CMessage(int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3, const char* text) {
    OnCreate();
    m_Message.command = command;
    SetParameters(p0, p1, p2, p3);
    SetText(text);
}

CMessage::CMessage(int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3, const void* data,
                   unsigned len) {
    OnCreate();
    m_Message.command = command;
    SetParameters(p0, p1, p2, p3);
    SetData(data, len);
}

CMessage::~CMessage() { OnDestroy(); }

CMessage& CMessage::operator=(const CMessage& other) {
    // Only the record is copied; the class name stays. The self test avoids a memcpy onto itself,
    // which the language leaves undefined.
    if (this != &other) memcpy(&m_Message, &other.m_Message, sizeof(m_Message));
    return *this;
}

CMessage& CMessage::operator=(const __tagMESSAGEType& record) {
    if (&record != &m_Message) memcpy(&m_Message, &record, sizeof(m_Message));
    return *this;
}

int CMessage::OnCreate() {
    CObject::OnCreate();
    SetClassname(kPath);
    // Clears padding and unused payload too, so no stale memory travels through a queue. Calling
    // OnCreate again would erase the message.
    memset(&m_Message, 0, sizeof(m_Message));
    return 0;
}

void CMessage::OnDestroy() { CObject::OnDestroy(); }

void CMessage::SetParameter(int index, intptr_t value) {
    if (index >= 0 && index < 4) m_Message.param[index] = value;
}

intptr_t CMessage::GetParameter(int index) const {
    return (index >= 0 && index < 4) ? m_Message.param[index] : 0;
}

void CMessage::SetParameters(intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3) {
    m_Message.param[0] = p0;
    m_Message.param[1] = p1;
    m_Message.param[2] = p2;
    m_Message.param[3] = p3;
}

void CMessage::SetText(const char* text) {
    if (!text) {
        log_payload_error(__LINE__, "sub data is null");
        return;
    }
    // Longer text is cut without notice: of 300 characters the first 256 are kept, and then no
    // zero byte follows them. Readers must therefore limit themselves to kSubSize. Shorter text
    // ends in the zeros left by OnCreate.
    size_t len = strnlen(text, kSubSize);
    memcpy(m_Message.sub, text, len);
}

void CMessage::SetData(const void* data, unsigned len) {
    if (!data) {
        log_payload_error(__LINE__, "sub data is null");
        return;
    }
    // Unlike text, oversized data is refused as a whole: 256 bytes are copied, 257 leave the
    // payload untouched.
    if (len == 0 || len > kSubSize) {
        log_payload_error(__LINE__, " sub data size is wrong");
        return;
    }
    memcpy(m_Message.sub, data, len);
}
