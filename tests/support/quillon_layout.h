// Where the downloader's window has its controls and what they say when it opens, in dialog units
// (left, top, width, height): what the window tests of every front end hold their window to.
#pragma once

#include <array>

#include "quillon/core/view.h"

namespace testing_support {

struct DialogPlace {
    int x, y, width, height;
};

struct QuillonControlPlace {
    int id;
    const char* text;
    DialogPlace units;
};

struct QuillonCaptionPlace {
    const char* text;
    DialogPlace units;
};

// The window: 244 by 99 units, "Quillon 1.5".
inline constexpr int kQuillonWidthUnits = 244;
inline constexpr int kQuillonHeightUnits = 99;

inline constexpr std::array<QuillonControlPlace, 10> kQuillonControls{{
    {kIdStatus, "...", {7, 4, 208, 8}},
    {kIdProgress, "", {6, 18, 231, 9}},
    {kIdDownloaded, "...", {72, 32, 46, 8}},
    {kIdPercent, "0 %", {192, 32, 43, 8}},
    {kIdTotal, "...", {72, 44, 46, 8}},
    {kIdSpeed, "...", {192, 45, 43, 8}},
    {kIdRemaining, "...", {72, 56, 46, 8}},
    {kIdRate, "", {192, 58, 25, 12}},
    {kIdRetry, "Thử lại", {148, 78, 43, 16}},
    {kIdExit, "Thoát ra", {195, 78, 43, 16}},
}};

inline constexpr std::array<QuillonCaptionPlace, 8> kQuillonCaptions{{
    {"Dung lượng đã tải:", {6, 32, 60, 8}},
    {"Phần trăm tiến độ:", {128, 32, 60, 8}},
    {"Tổng dung lượng:", {6, 44, 58, 8}},
    {"Tốc độ tải hiện tại:", {128, 44, 60, 8}},
    {"Thời gian tải còn lại:", {6, 56, 64, 8}},
    {"Thiết lập tốc độ tải:\n(0: không giới hạn)", {128, 56, 62, 20}},
    {"KB/s", {221, 60, 15, 8}},
    {"Quillon", {6, 86, 137, 8}},
}};

}  // namespace testing_support
