#pragma once
// The task message: a command code, four parameters as wide as a pointer (a pointer to data
// of the shared address space may travel in one) and a 256-byte payload, behind the System V
// type word. Only the part after mtype goes through a queue.

#include "framework/base/Object.h"

#include <cstddef>
#include <cstdint>

// Routed to a task's OnQuit instead of OnMessage.
constexpr int CMD_QUIT = 0x1000001;

struct __tagMESSAGEType {
    long mtype;   // the kernel reads a long here
    int32_t command;
    intptr_t param[4];
    uint8_t sub[256];
};

// The bytes that travel through a queue.
constexpr size_t kMessageWireSize = sizeof(__tagMESSAGEType) - sizeof(long);
static_assert(offsetof(__tagMESSAGEType, command) == sizeof(long), "command follows mtype");
static_assert(sizeof(((__tagMESSAGEType*)nullptr)->param[0]) == sizeof(void*),
              "a parameter carries a pointer");

class CMessage : public CObject {
public:
    static constexpr unsigned kSubSize = sizeof(__tagMESSAGEType::sub);

    CMessage();
    CMessage(const CMessage& other);
    explicit CMessage(const __tagMESSAGEType& record);
    explicit CMessage(int command);
    CMessage(int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3);
    // The text's bytes without the terminator, at most 256.
    CMessage(int command, const char* text);
    // len of 1..256 bytes; anything else leaves the payload empty (and is logged).
    CMessage(int command, const void* data, unsigned len);
    CMessage(int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3, const char* text);
    CMessage(int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3, const void* data,
             unsigned len);
    ~CMessage() override;

    CMessage& operator=(const CMessage& other);
    CMessage& operator=(const __tagMESSAGEType& record);

    int OnCreate() override;
    void OnDestroy() override;

    long GetType() const { return m_Message.mtype; }
    void SetCommand(int command) { m_Message.command = command; }
    int GetCommand() const { return m_Message.command; }
    void SetParameter(int index, intptr_t value);   // other indexes than 0..3 are ignored
    intptr_t GetParameter(int index) const;         // 0 for other indexes
    int32_t* GetMainParameter() { return &m_Message.command; }
    uint8_t* GetSubParameter() { return m_Message.sub; }
    const uint8_t* GetSubParameter() const { return m_Message.sub; }
    __tagMESSAGEType* GetMessage() { return &m_Message; }
    const __tagMESSAGEType* GetMessage() const { return &m_Message; }

private:
    void SetParameters(intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3);
    void SetText(const char* text);
    void SetData(const void* data, unsigned len);

    __tagMESSAGEType m_Message;
};
