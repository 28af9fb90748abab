// The receiver of an engine's events: the update engine reports file checks and download
// progress through it, and the downloader's digest reports its progress through the same
// interface. Either operation returns false when the user has asked to stop.
#pragma once

#include <cstdint>
#include <string>

class IStatusCallback {
public:
    virtual ~IStatusCallback() = default;
    // Called before an existing file is examined (or, for a digest, before a file is opened).
    virtual bool OnCheckFile(const std::string& name) = 0;
    // Called with (0, 0) before a request and after every block with the bytes so far and the
    // total announced by the server.
    virtual bool OnProgress(uint64_t received, uint64_t total) = 0;
};
