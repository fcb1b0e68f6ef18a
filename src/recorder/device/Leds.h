#pragma once
// The board's status LEDs: the status indicator, whose blink rate shows the recording mode,
// the driver-assistance and Wi-Fi LEDs, and the LED of the rear camera's TP2825 decoder.
// Each write is one background shell command on the LED class attribute, so a caller never
// waits for the driver; its result is not examined (a missing attribute leaves the LED as it
// was). Stateless: callers build one on the stack, from any thread.

class CLeds {
public:
    CLeds() = default;
    ~CLeds() = default;

    // Blinks with ms on and ms off unless ledStatus is 2 or on is false (then off). 0.
    int Indicator(bool on, int ms);
    // Off when on is false or a menu is open; else the blink of the recording mode (slow:
    // 1000 ms with ledStatus 0, else 1500 ms; fast: 200 ms); a mode of neither kind leaves
    // the LED as it is. 0.
    int Indicator(bool on);
    // on: blinks with ms on (no off time written); off: trigger none. 0.
    int Adas(bool on, int ms);
    int Adas(bool on);
    int Wifi(bool on, int ms);
    // Blinks 200/200 for on only with the ignition on outside the menu; off otherwise. 0.
    int Wifi(bool on);
    // The rear-camera decoder's LED "on" or "off". 0.
    int Rcamera(bool on);
};
