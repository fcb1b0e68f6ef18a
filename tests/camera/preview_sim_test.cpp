// The preview tool as a user runs it: its PNG shows the front picture over the screen and the
// rear one in its window, on the panel, with the flip and on an HDMI output.

#include "support/program.h"
#include "support/test_root.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <png.h>
#include <string>
#include <vector>

namespace {

// Runs the preview tool as a child process for each layout and judges the PNG it leaves in the
// test root. The picture is decoded into packed RGB rows, and single pixels are then classed by
// which of red and blue leads. The expected rear window supplies the probe points, so a window
// that is moved or resized puts a front pixel where a rear one is due, or the reverse.
struct Rgb {
    int w = 0, h = 0;
    std::vector<uint8_t> px;   // RGB rows
    bool load(const std::string& path) {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
        img.format = PNG_FORMAT_RGB;
        w = static_cast<int>(img.width);
        h = static_cast<int>(img.height);
        px.resize(PNG_IMAGE_SIZE(img));
        return png_image_finish_read(&img, nullptr, px.data(), 0, nullptr) != 0;
    }
    // The rear camera's tint is blue, the front camera's red-brown.
    bool rear(int x, int y) const {
        const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
        // With red at 100, blue must be at least 121; a nearly grey pixel counts as neither
        // camera, so a blank picture fails both checks.
        return p[2] > p[0] + 20;
    }
    bool front(int x, int y) const {
        const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
        return p[0] > p[2] + 20;
    }
};

TEST(PreviewSim, PictureShowsTheFrontOverTheScreenAndTheRearInItsWindow) {
    struct Case {
        std::vector<std::string> args;
        int w, h;
        int rx, ry, rw, rh;   // the rear window
    };
    const Case cases[] = {
        {{}, 320, 480, 30, 0, 120, 180},
        {{"--size", "640x360", "--rear-size", "320x180", "--flip"}, 320, 480, 170, 300, 120, 180},
        {{"--size", "640x360", "--rear-size", "320x180", "--out", "hdmi"}, 1920, 1080, 1536, 872, 384, 208},
    };
    TestRoot root;
    for (const Case& c : cases) {
        std::string png = root.dir() + "/preview.png";
        // All cases share one path, so a picture left by the previous case could otherwise pass
        // for this one.
        std::remove(png.c_str());
        std::vector<std::string> argv = {VEXMORA_BINARY_DIR "/tools/preview-sim", "--root", root.dir(),
                                         "--seconds", "1", "--png", png};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(argv.back());
        Program tool(root.dir(), argv);
        ASSERT_TRUE(tool.started());
        ASSERT_EQ(tool.wait_exit(120000), 0) << tool.output();
        EXPECT_NE(tool.output().find("layers composed:"), std::string::npos);
        EXPECT_NE(tool.output().find("NV12_3DNR"), std::string::npos) << "frames through each unit";
        Rgb img;
        ASSERT_TRUE(img.load(png));
        ASSERT_EQ(img.w, c.w);
        ASSERT_EQ(img.h, c.h);
        const int cx = c.rx + c.rw / 2, cy = c.ry + c.rh / 2;
        EXPECT_TRUE(img.rear(cx, cy)) << "rear inside its window";
        EXPECT_TRUE(img.rear(c.rx + 2, cy));
        EXPECT_TRUE(img.rear(c.rx + c.rw - 3, cy));
        EXPECT_TRUE(img.front(c.rx - 3, cy)) << "front left of it";
        // On HDMI the window ends at 1536 + 384 = 1920, the picture's right edge, so no front
        // pixel exists there to probe.
        if (c.rx + c.rw + 3 < c.w) {
            EXPECT_TRUE(img.front(c.rx + c.rw + 3, cy)) << "front right of it";
        }
        // Probes 60 pixels off the window on the side with room: 0 + 180 + 60 = 240 in the first
        // case, 872 - 60 = 812 on HDMI.
        const int oy = c.ry > c.h / 2 ? c.ry - 60 : c.ry + c.rh + 60;
        EXPECT_TRUE(img.front(cx, oy)) << "front above or below it";
    }
}

}  // namespace
