// The launcher window's own texts, in one place.
#pragma once

namespace kestrel_ui::texts {

inline constexpr const char* kAboutMenuEntry = "&Thông tin Kestrel...";
inline constexpr const char* kAboutVersion = "Version: 2.0.8.5 - Dravex 3.6";
inline constexpr const char* kAboutBuild = "Kestrel build " KESTREL_VERSION;
inline constexpr const char* kAboutNotice = "Published by Corvane. All rights reserved.";
inline constexpr const char* kAboutWebSite = "Web Site:";
inline constexpr const char* kAboutPortalText = "Cổng game";
inline constexpr const char* kAboutHomeText = "Trang chủ";
inline constexpr const char* kAboutClose = "Đóng lại";
inline constexpr const char* kNewsUnavailable = "Tin tức mới nhất:";

}  // namespace kestrel_ui::texts
