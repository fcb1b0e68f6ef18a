#pragma once
// The vendor extension units of USB video-class cameras on SONiX SNC29x controllers
// (SNC291A, SNC291B, SNC292A): the camera's H.264 format list and encoder settings, its
// multi-stream encoder, on-screen display, motion detection, MJPEG bit rate, image mirror,
// flip, colour and LED, a GPIO, frame-rate reduction, single ASIC registers and the serial
// flash. Every request is a UVC SET_CUR or GET_CUR on extension unit 3 (system) or 4
// (user), sent through the camera HAL device of the camera's record (hal->dev) as the
// uvcvideo driver's control query; controls are registered with the driver's mapping
// request. Which unit and selector a control uses depends on the chip, found by
// XU_Init_Ctrl (the SNC292A until then).
// Operations return 0 or the first negative transfer result unless said otherwise; getters
// write through the pointers they are given. Nothing here takes a lock: chip_id and the
// format table are process-wide, and callers use one camera from one thread.

#include "camera/video_record.h"

#include <cstdint>

// The uvcvideo driver's request numbers and UVC requests.
constexpr unsigned long UVCIOC_CTRL_QUERY = 0xC00C7521;
constexpr unsigned long UVCIOC_CTRL_MAP = 0xC0587520;
constexpr uint8_t UVC_SET_CUR = 0x01;
constexpr uint8_t UVC_GET_CUR = 0x81;

enum CHIP_SNC29X {
    CHIP_NONE = -1,
    CHIP_SNC291A = 0,
    CHIP_SNC291B = 1,
    CHIP_SNC292A = 2,
};
extern unsigned int chip_id;
// The frame rate the SNC291A's bit-rate conversions use.
extern uint8_t m_CurrentFPS;

// The control-info record of the driver's older interface; not sent by the mapping request.
struct uvc_xu_control_info {
    uint8_t entity[16];
    uint8_t index;
    uint8_t selector;
    uint16_t size;
    uint32_t flags;
};

// One control mapping (64 bytes).
struct uvc_xu_control_mapping_2_6 {
    uint32_t id;
    uint8_t name[32];
    uint8_t entity[16];
    uint8_t selector;
    uint8_t size;
    uint8_t offset;
    uint32_t v4l2_type;
    uint32_t data_type;
};
static_assert(sizeof(uvc_xu_control_mapping_2_6) == 64, "the mapping is 64 bytes");

// The mapping request's argument: the mapping and its (empty) menu.
struct uvc_xu_control_mapping_3 {
    uint32_t id;
    uint8_t name[32];
    uint8_t entity[16];
    uint8_t selector;
    uint8_t size;
    uint8_t offset;
    uint32_t v4l2_type;
    uint32_t data_type;
    void* menu_info;
    uint32_t menu_count;
    uint32_t reserved[4];
};

// The control query's argument.
struct uvc_xu_control_query_3 {
    uint8_t unit;
    uint8_t selector;
    uint8_t query;
    uint16_t size;
    uint8_t* data;
};

struct uvc_xu_control {
    uint8_t unit;
    uint8_t selector;
    uint16_t size;
    uint8_t* data;
};

// The system unit's 8 and the user unit's 9 control mappings.
extern const uvc_xu_control_mapping_2_6 sonix_xu_sys_mappings[8];
extern const uvc_xu_control_mapping_2_6 sonix_xu_usr_mappings[9];

// One format of the camera's H.264 format list. FrPay holds one word per frame-rate entry
// on the SNC291A (the interval in its upper 16 bits), two on the others (the interval,
// then a 32-bit value).
struct H264Format {
    uint16_t wWidth;
    uint16_t wHeight;
    int fpsCnt;
    uint32_t FrameSize;
    uint32_t* FrPay;
};
// The format table of the last H264_GetFormat that found one, and its number of formats.
extern H264Format* gH264fmt;
extern int gH264fmtNum;

struct Cur_H264Format {
    int FmtId;          // index into the format table
    uint16_t wWidth;
    uint16_t wHeight;
    int FrameRateId;    // index of the format's frame-rate entry
    uint8_t framerate;
    uint32_t FrameSize;
};

struct Multistream_Info {
    uint8_t strm_type;
    uint32_t format;
};

// ---- Transport.
int XU_Set_Cur(Video* fd, uint8_t xu_unit, uint8_t xu_selector, uint16_t xu_size, uint8_t* xu_data);
int XU_Get_Cur(Video* fd, uint8_t xu_unit, uint8_t xu_selector, uint16_t xu_size, uint8_t* xu_data);
int XU_Set(Video* fd, uvc_xu_control xctrl);
// SET_CUR, then GET_CUR into the same buffer.
int XU_Get(Video* fd, uvc_xu_control* xctrl);

// ---- Registration and identity.
// 0 (also for a mapping already registered, "Mapping exists"), -1 when access is refused,
// -2 for any other failure.
int XU_Ctrl_Add(Video* fd, uvc_xu_control_info* info, const uvc_xu_control_mapping_2_6* map);
// Registers the controls of the camera's chip; -1 for a chip it does not know.
int XU_Init_Ctrl(Video* fd);
int XU_Ctrl_ReadChipID(Video* fd);
int XU_Asic_Read(Video* fd, unsigned int Addr, uint8_t* AsicData);
int XU_Asic_Write(Video* fd, unsigned int Addr, uint8_t AsicData);
// Reads up to Length bytes from Addr, never across the end of the 64 KiB bank holding Addr.
int XU_SF_Read(Video* fd, unsigned int Addr, uint8_t* pData, unsigned int Length);

// ---- H.264 format list.
int XU_H264_InitFormat(Video* fd);
int XU_H264_GetFormatLength(Video* fd, uint16_t* fwLen);
int XU_H264_GetFormatData(Video* fd, uint8_t* data, uint16_t len);
// Records of a description of len bytes, 0 unless they end exactly at len.
int H264_CountFormat(uint8_t* Data, int len);
// Fills fmt (which holds H264_CountFormat records) from the description; 1 when the
// records end exactly at len (also for len 0), else 0.
int H264_ParseFormat(uint8_t* Data, int len, H264Format* fmt);
// Reads the camera's format list into gH264fmt (the built-in description when the camera
// has none); the parse's result. A list without a whole record keeps the earlier table
// and gives 0.
int H264_GetFormat(Video* fd);
// Frames per second of a frame-rate word, 0 for a zero interval.
int H264_GetFPS(unsigned int FrPay);
// Sets the format and frame rate chosen from gH264fmt; -22 without a table or for an index
// outside it.
int XU_H264_SetFormat(Video* fd, Cur_H264Format cur);

// ---- H.264 encoder.
int XU_H264_Get_Mode(Video* fd, int* Mode);
int XU_H264_Set_Mode(Video* fd, int Mode);
int XU_H264_Get_QP_Limit(Video* fd, int* QP_Min, int* QP_Max);
int XU_H264_Get_QP(Video* fd, int* QP_Val);
int XU_H264_Set_QP(Video* fd, int QP_Val);
int XU_H264_Get_BitRate(Video* fd, double* BitRate);
int XU_H264_Set_BitRate(Video* fd, double BitRate);
int XU_H264_Set_IFRAME(Video* fd);
int XU_H264_Get_SEI(Video* fd, uint8_t* sei);
int XU_H264_Set_SEI(Video* fd, uint8_t sei);
int XU_H264_Get_GOP(Video* fd, unsigned int* gop);
int XU_H264_Set_GOP(Video* fd, unsigned int gop);

// ---- MJPEG encoder.
int XU_MJPG_Get_Bitrate(Video* fd, unsigned int* MJPG_Bitrate);
int XU_MJPG_Set_Bitrate(Video* fd, unsigned int MJPG_Bitrate);

// ---- Image.
int XU_IMG_Get_Mirror(Video* fd, uint8_t* Mirror);
int XU_IMG_Set_Mirror(Video* fd, uint8_t Mirror);
int XU_IMG_Get_Flip(Video* fd, uint8_t* Flip);
int XU_IMG_Set_Flip(Video* fd, uint8_t Flip);
int XU_IMG_Get_Color(Video* fd, uint8_t* Color);
int XU_IMG_Set_Color(Video* fd, uint8_t Color);
int XU_IMG_Set_Led_Blinking(Video* fd, uint8_t enable);
int XU_IMG_Set_Led_Blinking_Interval(Video* fd, uint8_t interval);

// ---- Multi-stream encoder.
int XU_Multi_Get_status(Video* fd, Multistream_Info* info);
int XU_Multi_Get_Info(Video* fd, Multistream_Info* Info);
int XU_Multi_Set_Type(Video* fd, unsigned int format);
int XU_Multi_Set_Enable(Video* fd, uint8_t enable);
int XU_Multi_Get_Enable(Video* fd, uint8_t* enable);
int XU_Multi_Set_BitRate(Video* fd, unsigned int StreamID, unsigned int BitRate);
int XU_Multi_Get_BitRate(Video* fd, unsigned int StreamID, unsigned int* BitRate);
int XU_Multi_Set_QP(Video* fd, unsigned int StreamID, unsigned int QP_Val);
int XU_Multi_Get_QP(Video* fd, unsigned int StreamID, unsigned int* QP_val);
int XU_Multi_Set_H264Mode(Video* fd, unsigned int StreamID, unsigned int Mode);
int XU_Multi_Get_H264Mode(Video* fd, unsigned int StreamID, unsigned int* Mode);
int XU_Multi_Set_SubStream_FrameRate(Video* fd, unsigned int sub_fps);
int XU_Multi_Get_SubStream_FrameRate(Video* fd, unsigned int* sub_fps);
int XU_Multi_Set_SubStream_GOP(Video* fd, unsigned int sub_gop);
int XU_Multi_Get_SubStream_GOP(Video* fd, unsigned int* sub_gop);

// ---- On-screen display.
int XU_OSD_Timer_Ctrl(Video* fd, uint8_t enable);
int XU_OSD_Set_RTC(Video* fd, unsigned int year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                   uint8_t second);
int XU_OSD_Get_RTC(Video* fd, unsigned int* year, uint8_t* month, uint8_t* day, uint8_t* hour, uint8_t* minute,
                   uint8_t* second);
int XU_OSD_Set_Size(Video* fd, uint8_t LineSize, uint8_t BlockSize);
int XU_OSD_Get_Size(Video* fd, uint8_t* LineSize, uint8_t* BlockSize);
int XU_OSD_Set_Color(Video* fd, uint8_t FontColor, uint8_t BorderColor);
int XU_OSD_Get_Color(Video* fd, uint8_t* FontColor, uint8_t* BorderColor);
int XU_OSD_Set_Enable(Video* fd, uint8_t Enable_Line, uint8_t Enable_Block);
int XU_OSD_Get_Enable(Video* fd, uint8_t* Enable_Line, uint8_t* Enable_Block);
int XU_OSD_Set_AutoScale(Video* fd, uint8_t Enable_Line, uint8_t Enable_Block);
int XU_OSD_Get_AutoScale(Video* fd, uint8_t* Enable_Line, uint8_t* Enable_Block);
int XU_OSD_Set_Multi_Size(Video* fd, uint8_t Stream0, uint8_t Stream1, uint8_t Stream2);
int XU_OSD_Get_Multi_Size(Video* fd, uint8_t* Stream0, uint8_t* Stream1, uint8_t* Stream2);
// The group's 8 characters: String up to its end, padded with zeros.
int XU_OSD_Set_String(Video* fd, uint8_t group, const char* String);
// Writes the group's 8 characters (no terminator) to String.
int XU_OSD_Get_String(Video* fd, uint8_t group, char* String);
int XU_OSD_Set_Start_Position(Video* fd, uint8_t OSD_Type, unsigned int RowStart, unsigned int ColStart);
int XU_OSD_Get_Start_Position(Video* fd, unsigned int* LineRowStart, unsigned int* LineColStart,
                              unsigned int* BlockRowStart, unsigned int* BlockColStart);
int XU_OSD_Set_MS_Start_Position(Video* fd, uint8_t StreamID, uint8_t RowStart, uint8_t ColStart);
int XU_OSD_Get_MS_Start_Position(Video* fd, uint8_t* S0_Row, uint8_t* S0_Col, uint8_t* S1_Row, uint8_t* S1_Col,
                                 uint8_t* S2_Row, uint8_t* S2_Col);
int XU_OSD_Set_CarcamCtrl(Video* fd, uint8_t SpeedEn, uint8_t CoordinateEn, uint8_t CoordinateCtrl);
int XU_OSD_Get_CarcamCtrl(Video* fd, uint8_t* SpeedEn, uint8_t* CoordinateEn, uint8_t* CoordinateCtrl);
int XU_OSD_Set_Speed(Video* fd, unsigned int Speed);
int XU_OSD_Get_Speed(Video* fd, unsigned int* Speed);
// Vaule holds 6 bytes.
int XU_OSD_Set_Coordinate1(Video* fd, uint8_t Direction, const uint8_t* Vaule);
int XU_OSD_Get_Coordinate1(Video* fd, uint8_t* Direction, uint8_t* Vaule);
int XU_OSD_Set_Coordinate2(Video* fd, uint8_t Direction, uint8_t Vaule1, unsigned long Vaule2, uint8_t Vaule3,
                           unsigned long Vaule4);
int XU_OSD_Get_Coordinate2(Video* fd, uint8_t* Direction, uint8_t* Vaule1, unsigned long* Vaule2, uint8_t* Vaule3,
                           unsigned long* Vaule4);

// ---- Motion detection (the mask and the result are 24 bytes).
int XU_MD_Set_Mode(Video* fd, uint8_t Enable);
int XU_MD_Get_Mode(Video* fd, uint8_t* Enable);
int XU_MD_Set_Threshold(Video* fd, unsigned int MD_Threshold);
int XU_MD_Get_Threshold(Video* fd, unsigned int* MD_Threshold);
int XU_MD_Set_Mask(Video* fd, const uint8_t* Mask);
int XU_MD_Get_Mask(Video* fd, uint8_t* Mask);
int XU_MD_Set_RESULT(Video* fd, const uint8_t* Result);
int XU_MD_Get_RESULT(Video* fd, uint8_t* Result);

// ---- GPIO and frame-rate reduction.
int XU_GPIO_Ctrl_Set(Video* fd, uint8_t GPIO_En, uint8_t GPIO_Value);
int XU_GPIO_Ctrl_Get(Video* fd, uint8_t* GPIO_En, uint8_t* GPIO_OutputValue, uint8_t* GPIO_InputValue);
int XU_Frame_Drop_En_Set(Video* fd, uint8_t Stream1_En, uint8_t Stream2_En);
int XU_Frame_Drop_En_Get(Video* fd, uint8_t* Stream1_En, uint8_t* Stream2_En);
int XU_Frame_Drop_Ctrl_Set(Video* fd, uint8_t Stream1_fps, uint8_t Stream2_fps);
int XU_Frame_Drop_Ctrl_Get(Video* fd, uint8_t* Stream1_fps, uint8_t* Stream2_fps);

// ---- Helpers.
// The kernel version the request forms were chosen for (3.10.104).
int GetKernelVersion();
// The main stream's frame rate: always 30. 0.
int video_get_framerate(Video* fd, int* framerate);
