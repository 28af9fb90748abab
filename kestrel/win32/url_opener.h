// Opens an address with the user's web browser: the shell's "open", and where the shell cannot,
// the command registered for ".htm" pages. The links of the About box, the report-problem button
// and the news page's fallback all go through here, so tests can record what would have been
// opened instead of starting a browser.
#pragma once

#include <functional>
#include <string>

// True when the address was handed to a browser.
bool OpenUrl(const std::string& url);

// Replaces the opener; an empty function restores it.
void SetUrlOpenerForTesting(std::function<bool(const std::string&)> opener);

// The command line that the ".htm" command `registered` gives for `target`: cut at its "%1"
// (with the double quotes around it when it has them), then the target in double quotes. Empty
// when the target holds a double quote, which would end the quoting early.
std::wstring HtmCommandLine(const std::wstring& registered, const std::wstring& target);
