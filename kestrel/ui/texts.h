// The launcher window's own texts, in one place.
#pragma once

namespace ui_texts {

inline constexpr const char* kRetryTip = "Thử lại";
inline constexpr const char* kPlayTip = "Đăng nhập";
inline constexpr const char* kOptionsTip = "Tùy chọn";
inline constexpr const char* kStopTip = "Dừng lại";
inline constexpr const char* kExitTip = "Thoát ra";
inline constexpr const char* kReportTip = "Báo lỗi";
// In a Qt menu entry or button text, `&` marks the next letter as the keyboard mnemonic and is not
// shown; a literal ampersand must be written as `&&`.
inline constexpr const char* kAboutMenuEntry = "&Thông tin Kestrel...";
inline constexpr const char* kAboutVersion = "Version: 2.0.8.5 - Dravex 3.6";
// Adjacent literals join at compile time, so KESTREL_VERSION must expand to a string literal or
// this line fails to build.
inline constexpr const char* kAboutBuild = "Kestrel build " KESTREL_VERSION;
inline constexpr const char* kAboutNotice = "Published by Corvane. All rights reserved.";
inline constexpr const char* kAboutWebSite = "Web Site:";
inline constexpr const char* kAboutPortalText = "Cổng game";
inline constexpr const char* kAboutHomeText = "Trang chủ";
inline constexpr const char* kAboutClose = "Đóng lại";
inline constexpr const char* kOptionsDisplayGroup = "Chế độ hiển thị";
// The `&` gives this radio button an Alt shortcut on the letter that follows it.
inline constexpr const char* kOptions3D = "&3D";
inline constexpr const char* kOptionsDynamicLight = "Ánh sáng động";
inline constexpr const char* kOptionsFullScreen = "&Toàn màn hình";
inline constexpr const char* kOptionsWindow = "&Cửa sổ";
inline constexpr const char* kOptionsFolderGroup = "Thư mục hình ảnh";
// A plain literal with no mnemonic, unlike the labels beside it.
inline constexpr const char* kOptionsChoose = "...";
inline constexpr const char* kOptionsChooseTip = "Chọn thư mục...";
// The mnemonic sits inside the second word, so the Alt shortcut is on that letter rather than on
// the first.
inline constexpr const char* kOptionsAccept = "Chấp &nhận";
inline constexpr const char* kOptionsAcceptTip = "Chấp nhận";
inline constexpr const char* kOptionsDefaults = "&Mặc định";
inline constexpr const char* kOptionsDefaultsTip = "Mặc định";
inline constexpr const char* kFolderTitle = "Bạn hãy chọn đường dẫn cài đặt Tarnhold...";
inline constexpr const char* kNewsUnavailable = "Tin tức mới nhất:";

}  // namespace ui_texts
