/*
 * Writes the tuning values of a frame as text into its own pixels. show_video_mark takes short
 * references into the metadata, then a Pen formats each line, draws it and steps down, so the
 * order of the calls is the order on the screen. The frame rate needs the previous frame's time
 * stamp, which g_LastTime keeps between calls without a lock.
 */
#include "camera/units/show_video_mark.h"

#include "camera/video_record.h"
#include "framework/parameter/parameter.h"
#include "media/watermark/show_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/time.h>

namespace {

constexpr int kX = 50;
constexpr int kFirstY = 130;
// Equal to the height of the font, so that lines follow each other without overlapping.
constexpr int kLineStep = 20;
const char* const kHalVersion = "2.0.4.0";

struct timeval g_LastTime {};

double frame_rate(const struct timeval& now) {
    double rate = 0;
    if (g_LastTime.tv_sec != 0 && g_LastTime.tv_usec != 0) {
        // The microsecond part may be negative and is made good by the seconds: from 1 s 990000 to
        // 2 s 20000 is 1000000 - 970000 = 30000. The 64-bit factors keep a long gap from
        // overflowing where long has 32 bits.
        long long interval = (static_cast<long long>(now.tv_sec) - g_LastTime.tv_sec) * 1000000 +
                             (static_cast<long long>(now.tv_usec) - g_LastTime.tv_usec);
        // The division is done on integers, so the rate is a whole number: 40000 microseconds give
        // 25 and 30000 give 33. Two equal stamps give 0 instead of a division by zero.
        rate = interval != 0 ? static_cast<double>(1000000 / interval) : 0;
    }
    g_LastTime = now;
    return rate;
}

unsigned bit(uint32_t mask, int n) { return (mask >> n) & 1u; }

// Draws one formatted line and moves the pen down.
class Pen {
public:
    Pen(int width, int height, void* frame) : m_W(width), m_H(height), m_Frame(frame) {}
    // The format attribute counts the hidden this as argument 1, hence 2 and 3; with it the
    // compiler checks the values against the format.
    void line(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char text[256];
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        if (n < 0) n = 0;
        // vsnprintf returns the length the whole text would need, not what it stored: a text of
        // 300 characters is cut to 255, and n must follow or show_string would read past the
        // buffer.
        if (n >= static_cast<int>(sizeof text)) n = sizeof text - 1;
        show_string(text, n, kX, m_Y, m_W, m_H, m_Frame);
        m_Y += kLineStep;
    }

private:
    int m_W, m_H;
    void* m_Frame;
    int m_Y = kFirstY;
};

}  // namespace

void show_video_mark_reset() { g_LastTime = {}; }

int show_video_mark(int width, int height, void* frame, const HAL_Buffer_MetaData* meta,
                    const unsigned int* noise, const dpp_sharpness* sharpness) {
    // A frame turned away here leaves g_LastTime as it was, so the next rate spans the gap.
    if (!frame || !meta || !meta->metedata_drv) return 0;
    const cifisp_isp_metadata& isp = meta->metedata_drv->isp;
    const uint32_t ens = isp.other_cfg.module_ens;
    const uint8_t* ae = isp.meas_stat.ae.exp_mean;
    const cifisp_awb_meas_config& awb = isp.meas_cfg.awb_meas_config;
    const auto& ctk = meta->ctk;
    const auto& nr = meta->dsp_3DNR;
    // A driver need not terminate the illuminant's name.
    char ill[sizeof meta->awb.IllName + 1];
    memcpy(ill, meta->awb.IllName, sizeof meta->awb.IllName);
    ill[sizeof meta->awb.IllName] = '\0';

    Pen pen(width, height, frame);
    // frame_rate replaces the stored stamp, so it may be called just once per drawn frame.
    pen.line("HAL %s FPS %2.2f", kHalVersion, frame_rate(meta->timStamp));
    pen.line("EXP T:%2.6f G:%2.2f AE Meas:[%u %u %u][%u %u %u][%u %u %u]", meta->exp_time,
             meta->exp_gain, ae[11], ae[12], ae[13], ae[16], ae[17], ae[18], ae[21], ae[22], ae[23]);
    pen.line("LSC En:%d R:%d B:%d Gr:%d Gb:%d", bit(ens, 3),
             static_cast<int>(isp.other_cfg.lsc_config.r_data_tbl[0]),
             static_cast<int>(isp.other_cfg.lsc_config.b_data_tbl[0]),
             static_cast<int>(isp.other_cfg.lsc_config.gr_data_tbl[0]),
             static_cast<int>(isp.other_cfg.lsc_config.gb_data_tbl[0]));
    pen.line("AWB En:%d R:%2.2f B:%2.2f Gr:%2.2f Gb:%2.2f Err:%d", bit(ens, 4),
             meta->awb.wb_gain.gain_red, meta->awb.wb_gain.gain_blue, meta->awb.wb_gain.gain_green_r,
             meta->awb.wb_gain.gain_green_b, meta->awb.DoorType);
    pen.line("    Wp:%d Y:[%d %d] CSUM:[%d %d] Rrf_Cr:%d Rrf_Cb:%d",
             static_cast<int>(isp.meas_stat.awb.awb_mean[0].cnt), awb.min_y, awb.max_y, awb.min_c,
             awb.max_csum, awb.awb_ref_cr, awb.awb_ref_cb);
    pen.line("CCM En:%d [%2.2f %2.2f %2.2f][%2.2f %2.2f %2.2f][%2.2f %2.2f %2.2f]", bit(ens, 7),
             ctk.coeff0, ctk.coeff1, ctk.coeff2, ctk.coeff3, ctk.coeff4, ctk.coeff5, ctk.coeff6,
             ctk.coeff7, ctk.coeff8);
    pen.line("IE En:%d Effect:%d", bit(ens, 10), isp.other_cfg.ie_config.effect);
    pen.line("WDR En:%d Max_Gain:%d", bit(ens, 11), meta->wdr.wdr_gain_max_value);
    pen.line("FLT En:%d FLT:%d Sharp:%d Grn_Stage:%d", bit(ens, 5), meta->flt.denoise_level,
             meta->flt.sharp_level, isp.other_cfg.flt_config.grn_stage1);
    pen.line("DPF En:%d", bit(ens, 12));
    pen.line("MeanLuma:%2.2f DON_Fac:%6.2f ill:%s", meta->MeanLuma, meta->DON_Fac, ill);
    pen.line("3DNR %u %u %u %u %u %u %u %u %u %u %u", nr.luma_sp_nr_en, nr.luma_sp_nr_level,
             nr.luma_te_nr_en, nr.luma_te_nr_level, nr.chrm_sp_nr_en, nr.chrm_sp_nr_level,
             nr.chrm_te_nr_en, nr.chrm_te_nr_level, nr.shp_en, nr.shp_level, nr.ex.night_flag);
    if (noise)
        pen.line("%u %u %u   %d  %u", noise[0], noise[1], noise[2], parameter_get_ex(), user_noise.load());
    // The twelfth line starts at 130 + 11 * 20 = 350. This one lands at 390 after the noise line,
    // or at 370 without it.
    if (sharpness) pen.line("%u %u", sharpness->src_shp_l, sharpness->src_shp_c);
    return 0;
}
