#pragma once
// One terminal device (a UART) opened non-blocking, read as raw bytes or as whole lines
// ending at a line feed (a carriage return arriving as a line feed). The owner polls the
// handle and calls Read and Write from one thread. The settings found at Open are put back
// by Close; destruction closes a port left open.

#include "framework/base/Object.h"
#include "framework/base/String.h"

#include <termios.h>

// The terminal speeds, equal to the platform's speed constants so they go into the control
// flags unchanged.
enum _tagSerialBaudrateType {
    BR0 = 0, BR50 = 1, BR75 = 2, BR110 = 3, BR134 = 4, BR150 = 5, BR200 = 6, BR300 = 7,
    BR600 = 8, BR1200 = 9, BR1800 = 10, BR2400 = 11, BR4800 = 12, BR9600 = 13, BR19200 = 14,
    BR38400 = 15, BR57600 = 4097, BR115200 = 4098, BR230400 = 4099,
};

enum _tagSerialDatabitsType { DB5 = 0, DB6 = 16, DB7 = 32, DB8 = 48 };

class CSerial : public CObject {
public:
    CSerial();
    CSerial(const char* device, _tagSerialBaudrateType baudrate, _tagSerialDatabitsType databits,
            bool lineMode);
    ~CSerial() override;
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

    // Stores the settings; opens nothing.
    void SetPort(const char* device, _tagSerialBaudrateType baudrate, _tagSerialDatabitsType databits,
                 bool lineMode);
    // The descriptor, or -1 (silently when no device is set, after "error: Cannot open
    // device PATH." when the device cannot be opened).
    int Open();
    int Open(const char* device, _tagSerialBaudrateType baudrate, _tagSerialDatabitsType databits,
             bool lineMode);
    // One non-blocking read or write: the byte count, 0 for size 0, -1 when closed, for a
    // null buffer, or when nothing is waiting.
    int Read(unsigned char* buffer, unsigned size);
    int Write(unsigned char* data, unsigned length);
    // Restores the old settings and closes: the close result, or -1 when already closed.
    int Close();
    int GetHandle() const { return m_Handle; }

protected:
    int OnCreate() override;
    void OnDestroy() override;

private:
    int m_Handle = -1;
    String m_Device;
    _tagSerialBaudrateType m_Baudrate = BR9600;
    _tagSerialDatabitsType m_Databits = DB8;
    bool m_bLineMode = false;
    struct termios m_OldTermios {};
    struct termios m_NewTermios {};
};
