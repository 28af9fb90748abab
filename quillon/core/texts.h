// Every text the downloader shows, in one place: the window's captions, the status lines, the
// buttons and the tray's words. They are the program's own and stay exactly as written.
#pragma once

#include <string>

namespace quillon_texts {

inline constexpr const char* kCaption = "Quillon 1.5";
// The initial text of the status line and of the figures before they are known.
inline constexpr const char* kUnknown = "...";
inline constexpr const char* kDownloadedCaption = "Dung lượng đã tải:";
inline constexpr const char* kPercentCaption = "Phần trăm tiến độ:";
inline constexpr const char* kTotalCaption = "Tổng dung lượng:";
inline constexpr const char* kSpeedCaption = "Tốc độ tải hiện tại:";
inline constexpr const char* kRemainingCaption = "Thời gian tải còn lại:";
inline constexpr const char* kRateCaption = "Thiết lập tốc độ tải:\n(0: không giới hạn)";
inline constexpr const char* kRateUnit = "KB/s";
inline constexpr const char* kRetry = "Thử lại";
inline constexpr const char* kExit = "Thoát ra";
inline constexpr const char* kStop = "Dừng lại";
// The credit line: the program's name.
inline constexpr const char* kCredit = "Quillon";

inline constexpr const char* kTrayTip = "Quillon";
inline constexpr const char* kBalloonTitle = "Quillon";
inline constexpr const char* kBalloonText =
    "Chương trình đang tải trước bản cập nhật.\nBạn có thể điều chỉnh tốc độ tải trên giao diện.";

// The status line while connecting to `host` (the address up to its path).
inline std::string Connecting(const std::string& host) {
    return "Đang kết nối tới máy chủ [" + host + "]...";
}
inline std::string Downloading(const std::string& file) {
    return "Đang tải tập tin [" + file + "]...";
}
inline std::string Checking(const std::string& file) {
    return "Đang kiểm tra tập tin [" + file + "]...";
}
inline std::string Failed(const std::string& file) {
    return "Quá trình tải tập tin [" + file + "] thất bại.";
}
// The percentage's label: "<n> %".
inline std::string Percent(int percent) { return std::to_string(percent) + " %"; }

}  // namespace quillon_texts
