/*
 * Checks how the servers named by a download text are put in echo order. It covers the plain
 * ordering rule and host parsing, then SortServersByEcho and EchoOnce driven through EchoServices
 * whose resolver and echo facility are scripted, and finally the system's ICMP echo on loopback.
 * The scripted fixture records each resolved host and its limit, the addresses and timeout of each
 * echo call, and how often a facility was opened, so tests check both the result and the calls
 * behind it. ScriptedEcho picks each address's answer by how many earlier calls asked it, which
 * models silent addresses being asked again. The system tests skip themselves when the process may
 * open neither a ping nor a raw socket.
 */
#include "quillon/core/echo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/net.h"

namespace {

// Marks an address that gave no reply; the scripted facility also returns it once an address's
// list of answers runs out.
constexpr std::optional<uint32_t> kSilent = std::nullopt;

// ---------------------------------------------------------------------------------------------
// The ordering itself.

struct OrderCase {
    const char* what;
    std::vector<uint32_t> roundTrips;
    std::vector<size_t> order;
};

TEST(OrderByRoundTripTest, PassesOnlyWhenMoreThanTenMillisecondsFaster) {
    // Here 5000 marks a silent address. Take {100, 80, 60}: 80 is 20 ms faster than the 100 in
    // front and moves ahead of it, then 60 is compared with that 80, is 20 ms faster again and
    // moves to the front, giving {2, 1, 0}. In {50, 45, 30}, 45 is only 5 ms faster and stays,
    // while 30 passes 50.
    const std::vector<OrderCase> cases = {
        {"45 is not 10 ms faster than 50; 30 passes both", {50, 45, 30}, {2, 0, 1}},
        {"a silent address sorts behind", {5000, 20}, {1, 0}},
        {"only the second answers", {5000, 4}, {1, 0}},
        {"equal values keep their order", {30, 30, 30}, {0, 1, 2}},
        {"exactly 10 ms faster does not pass", {40, 30}, {0, 1}},
        {"11 ms faster passes", {41, 30}, {1, 0}},
        {"all silent keep the resolver's order", {5000, 5000, 5000}, {0, 1, 2}},
        {"the fastest moves to the front, the rest shift back", {100, 200, 300, 5}, {3, 0, 1, 2}},
        {"a later pass compares with the entry just moved in", {100, 80, 60}, {2, 1, 0}},
        {"one address", {7}, {0}},
        {"no address", {}, {}},
    };
    for (const auto& [what, roundTrips, order] : cases) {
        EXPECT_EQ(OrderByRoundTrip(roundTrips), order) << what;
    }
}

TEST(TakeEchoHostTest, TakesTheHostOfUrlsAndAddressTexts) {
    struct Case {
        const char* text;
        const char* name;
        const char* port;
    };
    // The port keeps its leading colon and is empty when the text has none. A scheme and any path
    // are dropped, and a text that starts with the path has no host at all.
    constexpr std::array cases = {
        Case{"http://patch.example.com/pkg/patch.exe", "patch.example.com", ""},
        Case{"patch.example.com/pkg/patch.exe", "patch.example.com", ""},
        Case{"localhost:18080/pkg/patch.exe", "localhost", ":18080"},
        Case{"http://127.0.0.1:18080/x", "127.0.0.1", ":18080"},
        Case{"http://127.0.0.1", "127.0.0.1", ""},
        Case{"10.1.2.3", "10.1.2.3", ""},
        Case{"/pkg/patch.exe", "", ""},
        Case{"", "", ""},
    };
    for (const auto& [text, name, port] : cases) {
        const EchoHost host = TakeEchoHost(text);
        EXPECT_EQ(host.name, name) << text;
        EXPECT_EQ(host.port, port) << text;
    }
}

// ---------------------------------------------------------------------------------------------
// The rounds, with a scripted resolver and echo facility.

// What the scripted echo facility answers and what it was asked.
struct EchoScript {
    // Per dotted address, the answer in its first, second, third round; silent beyond.
    std::map<std::string, std::vector<std::optional<uint32_t>>> answers;
    // When false, openEcho gives no facility, as for a process that may send no echoes.
    bool canOpen = true;
    // Counts openEcho calls, including the ones that gave no facility.
    int opened = 0;
    std::vector<std::vector<std::string>> rounds;  // the addresses asked in each call
    // The timeout of each call, kept parallel to rounds.
    std::vector<uint32_t> timeouts;
};

// Answers each EchoAll call from an EchoScript held by reference, and appends the addresses it was
// asked and the timeout to that same script.
class ScriptedEcho : public platform::IIcmpEcho {
public:
    explicit ScriptedEcho(EchoScript& script) : m_script(script) {}
    std::vector<std::optional<uint32_t>> EchoAll(const std::vector<uint32_t>& addresses,
                                                 uint32_t timeoutMs) override {
        std::vector<std::optional<uint32_t>> replies;
        std::vector<std::string> asked;
        for (const uint32_t address : addresses) {
            const std::string text = platform::FormatDottedIPv4(address);
            // The round is the number of earlier calls that already asked this address. The
            // current call is appended only after the loop, so it does not count itself: an
            // address asked in calls one and three is in its second round in call three.
            const size_t round = static_cast<size_t>(std::count_if(
                m_script.rounds.begin(), m_script.rounds.end(),
                [&](auto& r) { return std::find(r.begin(), r.end(), text) != r.end(); }));
            // operator[] gives an address without a script an empty list, so it is silent in every
            // round.
            const auto& answers = m_script.answers[text];
            replies.push_back(round < answers.size() ? answers[round] : kSilent);
            asked.push_back(text);
        }
        m_script.rounds.push_back(asked);
        m_script.timeouts.push_back(timeoutMs);
        return replies;
    }

private:
    // The fixture owns the script, so the facility must not outlive the fixture.
    EchoScript& m_script;
};

class EchoOrderingTest : public ::testing::Test {
protected:
    // Each call builds fresh services over the fixture's state. Both lambdas capture this, so the
    // services must not outlive the fixture.
    EchoServices Services() {
        EchoServices services;
        // Records every lookup and its limit and answers from m_names; an unknown host gets an
        // empty list.
        services.resolve = [this](const std::string& host, size_t limit) {
            m_resolvedHosts.push_back(host);
            m_limits.push_back(limit);
            const auto found = m_names.find(host);
            std::vector<std::string> out;
            if (found != m_names.end()) {
                out = found->second;
            }
            return out;
        };
        // Counts each open before deciding, so a refused open is counted too.
        services.openEcho = [this]() -> std::unique_ptr<platform::IIcmpEcho> {
            ++m_script.opened;
            if (!m_script.canOpen) {
                return nullptr;
            }
            return std::make_unique<ScriptedEcho>(m_script);
        };
        return services;
    }

    std::vector<std::string> Sort(const std::string& text) {
        // The list starts non-empty, so every expectation also shows that sorting replaces its
        // contents rather than appending to them.
        std::vector<std::string> list = {"left over"};
        SortServersByEcho(text, list, Services());
        return list;
    }

    std::map<std::string, std::vector<std::string>> m_names = {
        {"three.example", {"127.0.1.1", "127.0.1.2", "127.0.1.3"}},
        {"two.example", {"127.0.2.1", "127.0.2.2"}},
        {"one.example", {"127.0.3.1"}},
    };
    EchoScript m_script;
    std::vector<std::string> m_resolvedHosts;
    std::vector<size_t> m_limits;
};

TEST_F(EchoOrderingTest, OneRoundOrdersAnsweringServersWithTheTolerance) {
    // These are the round trips of the first ordering case. 30 is more than 10 ms below 50 and
    // goes first, while 45 is within 10 ms of 50 and stays behind it.
    m_script.answers = {{"127.0.1.1", {50}}, {"127.0.1.2", {45}}, {"127.0.1.3", {30}}};

    EXPECT_EQ(Sort("three.example/pkg/patch.exe"),
              (std::vector<std::string>{"127.0.1.3", "127.0.1.1", "127.0.1.2"}));
    // All three are asked together, once, with the 5-second timeout; at most 16 are resolved.
    EXPECT_EQ(m_script.rounds,
              (std::vector<std::vector<std::string>>{{"127.0.1.1", "127.0.1.2", "127.0.1.3"}}));
    EXPECT_EQ(m_script.timeouts, std::vector<uint32_t>{5000});
    EXPECT_EQ(m_resolvedHosts, std::vector<std::string>{"three.example"});
    EXPECT_EQ(m_limits, std::vector<size_t>{16});
}

TEST_F(EchoOrderingTest, SilentAddressesAreAskedAgainForAtMostThreeRounds) {
    m_script.answers = {{"127.0.1.1", {kSilent, kSilent, kSilent, 1}},
                        {"127.0.1.2", {kSilent, 300}},
                        {"127.0.1.3", {200}}};

    EXPECT_EQ(Sort("http://three.example/pkg"),
              (std::vector<std::string>{"127.0.1.3", "127.0.1.2", "127.0.1.1"}));
    EXPECT_EQ(
        m_script.rounds,
        (std::vector<std::vector<std::string>>{
            {"127.0.1.1", "127.0.1.2", "127.0.1.3"}, {"127.0.1.1", "127.0.1.2"}, {"127.0.1.1"}}));
    // All three rounds use the one facility opened at the start.
    EXPECT_EQ(m_script.opened, 1);
}

TEST_F(EchoOrderingTest, OnlyTheSecondAnsweringMovesItFirst) {
    m_script.answers = {{"127.0.2.2", {3}}};
    EXPECT_EQ(Sort("two.example/p"), (std::vector<std::string>{"127.0.2.2", "127.0.2.1"}));
    EXPECT_EQ(m_script.rounds.size(), 3u);
}

TEST_F(EchoOrderingTest, PortIsLeftOutOfTheLookupAndPutBackOnEveryAddress) {
    m_script.answers = {{"127.0.2.1", {40}}, {"127.0.2.2", {1}}};
    // The lookup sees only the name, and ":18080" is appended to each address it gives.
    EXPECT_EQ(Sort("two.example:18080/pkg/patch.exe"),
              (std::vector<std::string>{"127.0.2.2:18080", "127.0.2.1:18080"}));
    EXPECT_EQ(Sort("http://one.example:8080/x"), std::vector<std::string>{"127.0.3.1:8080"});
    // A dotted address is used as it is, without a lookup, so only two hosts are resolved across
    // the three sorts.
    EXPECT_EQ(Sort("127.0.0.9:81/x"), std::vector<std::string>{"127.0.0.9:81"});
    EXPECT_EQ(m_resolvedHosts, (std::vector<std::string>{"two.example", "one.example"}));
}

TEST_F(EchoOrderingTest, SingleAddressIsTakenWithoutAnyEcho) {
    // With one address there is nothing to order, so no facility is opened.
    EXPECT_EQ(Sort("one.example/pkg"), std::vector<std::string>{"127.0.3.1"});
    EXPECT_EQ(Sort("http://127.0.0.7/pkg"), std::vector<std::string>{"127.0.0.7"});
    EXPECT_EQ(m_script.opened, 0);
    EXPECT_EQ(m_resolvedHosts, std::vector<std::string>{"one.example"});  // dotted: no lookup
}

TEST_F(EchoOrderingTest, FailuresLeaveTheListEmpty) {
    // Texts with no host, malformed dotted addresses and names the resolver does not know each end
    // with an empty list, and none of them opens a facility.
    for (const char* text :
         {"unknown.example/pkg", "127.0.0/pkg", "300.0.0.1/pkg", "/pkg", "", "1host.example/pkg"}) {
        EXPECT_TRUE(Sort(text).empty()) << text;
    }
    EXPECT_EQ(m_script.opened, 0);
}

TEST_F(EchoOrderingTest, WithoutAnyEchoFacilityTheResolversOrderIsKept) {
    // A user the system allows neither ping nor raw sockets: every address still serves.
    m_script.canOpen = false;
    std::vector<std::string> notes;
    EchoServices services = Services();
    // Only this sort has a note sink; the later one has none.
    services.note = [&notes](const std::string& line) { notes.push_back(line); };
    std::vector<std::string> list;
    SortServersByEcho("three.example:81/pkg", list, services);
    EXPECT_EQ(list, (std::vector<std::string>{"127.0.1.1:81", "127.0.1.2:81", "127.0.1.3:81"}));
    // The facility was asked for once, and since none came, no round was echoed.
    EXPECT_EQ(m_script.opened, 1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("resolver's order"), std::string::npos) << notes[0];
    EXPECT_TRUE(m_script.rounds.empty());
    // Without a note to tell, the order is kept all the same.
    EXPECT_EQ(Sort("two.example/pkg"), (std::vector<std::string>{"127.0.2.1", "127.0.2.2"}));
}

TEST_F(EchoOrderingTest, UrlAndBareAddressTextReachTheSameHost) {
    // Two answers are needed because the script's round count carries over between sorts: the
    // second sort's first call is already round two for each address.
    m_script.answers = {{"127.0.1.2", {1, 1}}};
    const std::vector<std::string> fromUrl = Sort("http://three.example/pkg/patch.exe");
    const std::vector<std::string> fromAddress = Sort("three.example/pkg/patch.exe");
    EXPECT_EQ(fromUrl, fromAddress);
    EXPECT_EQ(m_resolvedHosts, (std::vector<std::string>{"three.example", "three.example"}));
}

TEST_F(EchoOrderingTest, EchoOnceAsksTheFirstAddressOnce) {
    m_script.answers = {{"127.0.1.1", {kSilent, 9}}, {"127.0.1.2", {9}}};
    EXPECT_EQ(EchoOnce("http://three.example/pkg", Services()), 0);
    EXPECT_EQ(EchoOnce("http://three.example:18080/pkg", Services()), 1);
    // A dotted address is echoed without a lookup, which is why only two limits are recorded.
    EXPECT_EQ(EchoOnce("http://127.0.1.2/pkg", Services()), 1);
    EXPECT_EQ(m_script.rounds,
              (std::vector<std::vector<std::string>>{{"127.0.1.1"}, {"127.0.1.1"}, {"127.0.1.2"}}));
    EXPECT_EQ(m_script.timeouts, (std::vector<uint32_t>{5000, 5000, 5000}));
    EXPECT_EQ(m_limits, (std::vector<size_t>{1, 1}));
}

TEST_F(EchoOrderingTest, EchoOnceFailuresGiveZero) {
    m_script.answers = {{"127.0.3.1", {1}}};
    EXPECT_EQ(EchoOnce("http://unknown.example/pkg", Services()), 0);
    EXPECT_EQ(EchoOnce("http://127.0.0/pkg", Services()), 0);
    // Failed lookups and bad addresses give 0 before any facility is opened. A refused facility
    // still counts as one open and also gives 0.
    EXPECT_EQ(m_script.opened, 0);
    m_script.canOpen = false;
    EXPECT_EQ(EchoOnce("http://one.example/pkg", Services()), 0);
    EXPECT_EQ(m_script.opened, 1);
}

// ---------------------------------------------------------------------------------------------
// The system's echo facility, on loopback.

// Why this process may not open a ping socket; empty when it may.
std::string PingSocketRefusal() {
    // The file holds the lowest and highest group id allowed to open ping sockets.
    std::ifstream in("/proc/sys/net/ipv4/ping_group_range");
    long low = 1;
    long high = 0;
    if (!(in >> low >> high)) {
        return "the system has no ping sockets";
    }
    // getgroups with size 0 returns the number of supplementary groups, and an error of -1 becomes
    // 0. The second call may fill fewer, so the vector is cut to the count it returns.
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(
        std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    // The effective group is added because the supplementary list need not contain it.
    groups.push_back(getegid());
    for (const gid_t group : groups) {
        // The range is inclusive at both ends.
        if (static_cast<long>(group) >= low && static_cast<long>(group) <= high) {
            return "";
        }
    }
    return "ping sockets are not allowed for this process's groups (ping_group_range " +
           std::to_string(low) + " " + std::to_string(high) + ")";
}

// Skips the test when neither a ping socket nor a raw socket is allowed here.
#define REQUIRE_ECHO_PERMISSION()                                                           \
    do {                                                                                    \
        const std::string refusal = PingSocketRefusal();                                    \
        if (!refusal.empty() && geteuid() != 0) {                                           \
            GTEST_SKIP() << refusal << ", and raw sockets need root; allow the group with " \
                         << "sysctl net.ipv4.ping_group_range";                             \
        }                                                                                   \
    } while (false)

// Fails the current test and returns 0 when the text does not parse.
uint32_t Loopback(unsigned last) {
    uint32_t address = 0;
    EXPECT_TRUE(platform::ParseDottedIPv4("127.0.0." + std::to_string(last), address));
    return address;
}

class IcmpSocketTest : public ::testing::TestWithParam<platform::IcmpSocketKind> {};

TEST_P(IcmpSocketTest, SixteenLoopbackAddressesAnswerTogether) {
    // Ping sockets depend on the group range; raw sockets depend only on running as root.
    if (GetParam() == platform::IcmpSocketKind::Ping) {
        const std::string refusal = PingSocketRefusal();
        if (!refusal.empty()) {
            GTEST_SKIP() << refusal;
        }
    } else if (geteuid() != 0) {
        GTEST_SKIP() << "raw sockets need root";
    }
    const std::unique_ptr<platform::IIcmpEcho> echo = platform::OpenIcmpEcho(GetParam());
    ASSERT_NE(echo, nullptr);

    std::vector<uint32_t> addresses;
    for (unsigned last = 1; last <= 16; ++last) {
        addresses.push_back(Loopback(last));
    }
    for (int round = 0; round < 2; ++round) {  // the same facility serves later rounds too
        const auto replies = echo->EchoAll(addresses, 5000);
        ASSERT_EQ(replies.size(), addresses.size());
        for (size_t i = 0; i < replies.size(); ++i) {
            ASSERT_TRUE(replies[i].has_value()) << "127.0.0." << i + 1 << " round " << round;
            // A reply must come within the 5000 ms timeout passed in.
            EXPECT_LT(*replies[i], 5000u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, IcmpSocketTest,
                         ::testing::Values(platform::IcmpSocketKind::Ping,
                                           platform::IcmpSocketKind::Raw),
                         [](const auto& info) {
                             // Names the two instances after the socket kind.
                             return info.param == platform::IcmpSocketKind::Ping ? "Ping" : "Raw";
                         });

TEST(SystemEchoTest, EchoOnceReachesLoopback) {
    REQUIRE_ECHO_PERMISSION();
    // Uses the default services, so "localhost" goes through the system resolver and the port is
    // left out of the echo.
    EXPECT_EQ(EchoOnce("http://127.0.0.1/x"), 1);
    EXPECT_EQ(EchoOnce("localhost:18080/pkg/patch.exe"), 1);
}

// The system's facility, with every call and its replies written down.
class RecordingEcho : public platform::IIcmpEcho {
public:
    // Takes ownership of the inner facility. It holds calls by reference, so calls must outlive
    // this object.
    RecordingEcho(std::unique_ptr<platform::IIcmpEcho> inner,
                  std::vector<std::vector<std::optional<uint32_t>>>& calls)
        : m_inner(std::move(inner)), m_calls(calls) {}
    std::vector<std::optional<uint32_t>> EchoAll(const std::vector<uint32_t>& addresses,
                                                 uint32_t timeoutMs) override {
        m_calls.push_back(m_inner->EchoAll(addresses, timeoutMs));
        // Returns the replies just recorded, so the caller sees exactly what was written down.
        return m_calls.back();
    }

private:
    std::unique_ptr<platform::IIcmpEcho> m_inner;
    std::vector<std::vector<std::optional<uint32_t>>>& m_calls;
};

TEST(SystemEchoTest, SortsTwoLoopbackServersThatBothAnswer) {
    REQUIRE_ECHO_PERMISSION();
    std::vector<std::vector<std::optional<uint32_t>>> calls;
    EchoServices services = DefaultEchoServices();
    // Checks that the port was dropped before the lookup, and gives two loopback addresses.
    services.resolve = [](const std::string& host, size_t) {
        EXPECT_EQ(host, "servers.test");
        return std::vector<std::string>{"127.0.0.1", "127.0.0.2"};
    };
    services.openEcho = [&calls]() -> std::unique_ptr<platform::IIcmpEcho> {
        // Opens the default kind of facility and wraps it only when one was given, so a refusal
        // still reaches the sort as null.
        auto echo = platform::OpenIcmpEcho();
        return echo ? std::make_unique<RecordingEcho>(std::move(echo), calls) : nullptr;
    };

    std::vector<std::string> list;
    SortServersByEcho("servers.test:18080/pkg/patch.exe", list, services);

    // Both answered in the first round, so no second round was needed.
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 2u);
    EXPECT_TRUE(calls[0][0].has_value() && calls[0][1].has_value());
    // Which of two loopback servers comes first depends on measured round trips, so only the
    // contents are compared.
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::string>{"127.0.0.1:18080", "127.0.0.2:18080"}));
}

}  // namespace
