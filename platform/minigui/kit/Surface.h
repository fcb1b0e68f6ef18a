#pragma once
// An RGB565 pixel surface: a main window's drawing or a memory DC. The lock guards the pixels
// for the drawing thread against the composer reading them.

#include <cstdint>
#include <mutex>
#include <vector>

class CSurface {
public:
    CSurface(int width, int height, uint16_t fill)
        : m_Width(width > 0 ? width : 0), m_Height(height > 0 ? height : 0),
          pixels(static_cast<size_t>(m_Width) * m_Height, fill) {}
    CSurface(const CSurface&) = delete;
    CSurface& operator=(const CSurface&) = delete;

    int Width() const { return m_Width; }
    int Height() const { return m_Height; }

    std::mutex lock;

private:
    int m_Width;
    int m_Height;

public:
    std::vector<uint16_t> pixels;   // row after row, pitch = width
};
