#pragma once
// The thermal governor of the SoC's temperature sensor (tsadc): keeps the sensor's two alarm
// levels around the current band of five and, when the temperature moves into another band,
// steps the backlight, the DDR state, the 3D noise reduction and the frame rate down or up.
// The uevent notifier runs UpdateState on a tsadc change when a governor is installed in it;
// nothing installs one in the running system, where the vehicle monitor guards the heat.
// One caller thread at a time; every file is opened, used once and closed per call.

class CThermal {
public:
    CThermal() = default;
    ~CThermal() = default;

    // Reads the configuration and sets the first alarm pair. 0, or -1 ("Failure").
    int Init();
    // Sets every member from the target and the current files: the number of brightness
    // bytes read, or -1.
    int ParseCfg();
    // The sensor's temperature, or -1.
    int Read();
    // The band the alarms lead to (the alarm pair follows it), or -1 when an alarm file
    // cannot be opened.
    int GetState();
    void UpdateState();
    // The actions of a band 0..4.
    void Handle(int band);
    int SetAlarm(int lower, int upper);
    int TemperatureSet(const char* path, int value);
    int SetBacklight(int value);
    int SetFrameBufferFPS(int value);
    int GetFrameBufferFPS();
    int SetDdrState(bool on);
    int SetCpuMaxFreq(int value);
    int StopThermal();
    // The band; with the temperature debug flag set, one step of the test cycle first.
    int GetStatus();
    // One of the 240 steps of the test cycle, which visits every band.
    void Test();

private:
    // The alarm pair of a band.
    void AlarmsOfBand(int band);
    int ReadNumberAfterPrefix(const char* path, int* value);

    int m_nTemp = 0;
    int m_nMinAlarm = 0;
    int m_nMaxAlarm = 0;
    int m_nState = 0;
    int m_nLastState = 0;
    int m_nMinTable[4] = {};
    int m_nMaxTable[4] = {};
    bool m_bStopPolicy = false;
    int m_nBacklight0 = 0;
    int m_nBacklight = 0;
    int m_nFps0 = 0;
    int m_nFps = 0;
    bool m_b3dnrOff = false;
    int m_nTestCount = 0;
};
