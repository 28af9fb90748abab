// Opens an address with the desktop's own handler (the user's web browser for web pages). The
// window's links, the report-problem button and the news page's fallback all go through here, so
// tests can record what would have been opened instead of starting a browser.
#pragma once

#include <QUrl>
#include <functional>

// True when the desktop accepted the address.
bool OpenUrl(const QUrl& url);

// Replaces the desktop's opener; an empty function restores it.
void SetUrlOpenerForTesting(std::function<bool(const QUrl&)> opener);
