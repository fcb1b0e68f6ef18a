#pragma once
// The supply voltage from the board driver's raw count: the SoC's 10-bit ADC (1.8 V over
// 1023 counts) behind a resistor divider, corrected by a calibration table of 143 bands of
// the divided value. Every voltage the recorder shows or decides on comes from here. Safe
// from any thread; no allocation.

// Volts for a raw count (callers pass the int read from the driver). A count whose value
// falls in no band (not a number) gets the correction of the previous call.
double convVoltage(double count);

// The calibration's bands: band i + 1 starts at bounds[i]; band 0 covers everything below
// bounds[0]. For checks and comparisons of the lookup.
struct VoltageBands {
    const double* bounds;   // count - 1 ascending lower bounds, in volts before correction
    const double* adds;     // count corrections
    unsigned count;
};
VoltageBands voltage_bands();
