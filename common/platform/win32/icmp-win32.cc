#include "common/platform/icmp.h"

// clang-format off
#include <winsock2.h>
#include <iphlpapi.h>
#include <icmpapi.h>
// clang-format on

#include <chrono>

namespace platform {

namespace {

// One request in flight: its reply buffer and the event the system sets once it is done.
struct Request {
    HANDLE done = nullptr;
    std::vector<unsigned char> reply;
    bool sent = false;
};

// The ICMP helper API: every request goes out at once with an event of its own, and the
// replies are parsed once the events are set or the time is up.
class HelperIcmpEcho : public IIcmpEcho {
public:
    explicit HelperIcmpEcho(HANDLE handle) : m_handle(handle) {}
    ~HelperIcmpEcho() override {
        // Closing the handle ends what is still in flight before its buffers go away.
        IcmpCloseHandle(m_handle);
        for (auto& batch : m_batches) {
            for (Request& request : batch) {
                if (request.done != nullptr) {
                    WaitForSingleObject(request.done, 1000);
                    CloseHandle(request.done);
                }
            }
        }
    }

    std::vector<std::optional<uint32_t>> EchoAll(const std::vector<uint32_t>& addresses,
                                                 uint32_t timeoutMs) override {
        std::vector<std::optional<uint32_t>> results(addresses.size());
        std::vector<Request>& requests = m_batches.emplace_back(addresses.size());
        char data[kEchoDataSize];
        for (char& c : data) {
            c = 'a';
        }
        const DWORD replySize = sizeof(ICMP_ECHO_REPLY) + kEchoDataSize + 8;
        for (size_t i = 0; i < addresses.size(); ++i) {
            Request& request = requests[i];
            request.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            request.reply.resize(replySize);
            if (request.done == nullptr) {
                continue;
            }
            IPAddr to = addresses[i];
            const DWORD rc =
                IcmpSendEcho2(m_handle, request.done, nullptr, nullptr, to, data, sizeof data,
                              nullptr, request.reply.data(), replySize, timeoutMs);
            request.sent = rc != 0 || GetLastError() == ERROR_IO_PENDING;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (size_t i = 0; i < requests.size(); ++i) {
            Request& request = requests[i];
            if (!request.sent) {
                continue;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
            if (WaitForSingleObject(request.done, wait) != WAIT_OBJECT_0) {
                continue;
            }
            if (IcmpParseReplies(request.reply.data(), replySize) == 0) {
                continue;
            }
            const auto* reply = reinterpret_cast<const ICMP_ECHO_REPLY*>(request.reply.data());
            if (reply->Status == IP_SUCCESS && reply->Address == addresses[i]) {
                results[i] = reply->RoundTripTime;
            }
        }
        return results;
    }

private:
    HANDLE m_handle;
    std::vector<std::vector<Request>> m_batches;  // kept until no request can still write
};

}  // namespace

std::unique_ptr<IIcmpEcho> OpenIcmpEcho(IcmpSocketKind) {
    HANDLE handle = IcmpCreateFile();
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return std::make_unique<HelperIcmpEcho>(handle);
}

// The helper API needs no right of its own: both kinds of socket come to the same facility.
std::unique_ptr<IIcmpEcho> OpenIcmpEcho() { return OpenIcmpEcho(IcmpSocketKind::Ping); }

}  // namespace platform
