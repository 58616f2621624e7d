// The status page's portable part: the request reader's limits, the answers, the JSON the page
// reads, and what it takes from the request core.
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_table.h"
#include "core_fakes.h"
#include "core_status.h"
#include "event_log.h"
#include "http_request.h"
#include "request_record.h"
#include "page_limits.h"
#include "status_page.h"
#include "settings_table.h"

using namespace orvane;
using namespace orvane::fakes;
using http::ReadState;

namespace {

// Feeds all the bytes in one call and returns the state after it. The request is copied out on
// demand because the reader ends with this function.
ReadState ReadWhole(const std::string& bytes, http::Request* request = nullptr) {
  http::RequestReader reader;
  const ReadState state = reader.Feed(bytes);
  if (request) *request = reader.request();
  return state;
}

// A head of exactly `size` bytes: a GET with one header padded to fit.
std::string HeadOfSize(std::size_t size) {
  const std::string start = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'a') + end;
}

TEST(RequestReader, ReadsHeadsAndRefusesMalformedOnes) {
  struct Case {
    const char* name;
    std::string bytes;
    ReadState want;
  };
  const std::vector<Case> cases = {
      {"plain GET", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", ReadState::kComplete},
      {"HTTP/1.0 without headers", "HEAD /status.json HTTP/1.0\r\n\r\n", ReadState::kComplete},
      {"value with blanks and high bytes", "GET / HTTP/1.1\r\nHost: x\r\nUser-Agent: a b\t\xC3\xA9\r\n\r\n",
       ReadState::kComplete},
      {"no blank line yet", "GET / HTTP/1.1\r\nHost: x\r\n", ReadState::kNeedMore},
      {"empty request line", "\r\n\r\n", ReadState::kBad},
      {"bare LF line ends", "GET / HTTP/1.1\nHost: x\n\n", ReadState::kBad},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", ReadState::kBad},
      {"two Host lines", "GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", ReadState::kBad},
      {"HTTP/1.0 with two Host lines", "GET / HTTP/1.0\r\nHost: a\r\nHOST: b\r\n\r\n",
       ReadState::kBad},
      {"bare LF inside", "GET / HTTP/1.1\r\nHost: x\ny\r\n\r\n", ReadState::kBad},
      {"bare CR inside", "GET / HTTP/1.1\r\nHost: x\ry\r\n\r\n", ReadState::kBad},
      {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", ReadState::kBad},
      {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", ReadState::kBad},
      {"blank before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", ReadState::kBad},
      {"control byte in value", "GET / HTTP/1.1\r\nA: \x01\r\n\r\n", ReadState::kBad},
      {"other version", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", ReadState::kBad},
      {"no version", "GET /\r\n\r\n", ReadState::kBad},
      {"absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", ReadState::kBad},
      {"two blanks", "GET  / HTTP/1.1\r\n\r\n", ReadState::kBad},
      {"method not a token", "G(T / HTTP/1.1\r\n\r\n", ReadState::kBad},
      {"target too long", "GET /" + std::string(http::kMaxTargetBytes, 'a') + " HTTP/1.1\r\n\r\n",
       ReadState::kBad},
      {"head of the largest size", HeadOfSize(http::kMaxHeadBytes), ReadState::kComplete},
      {"head one byte too large", HeadOfSize(http::kMaxHeadBytes + 1), ReadState::kTooLarge},
      {"endless header", "GET / HTTP/1.1\r\nA: " + std::string(20000, 'a'), ReadState::kTooLarge},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadWhole(c.bytes), c.want) << c.name;

  std::string many = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i <= http::kMaxHeaderLines; ++i) many += "A: b\r\n";
  EXPECT_EQ(ReadWhole(many + "\r\n"), ReadState::kBad) << "too many header lines";
}

TEST(RequestReader, TakesTheHeadByteByByteAndIgnoresWhatFollows) {
  const std::string head = "GET /status.json?x=1 HTTP/1.1\r\nHost: a\r\n\r\n";
  http::RequestReader reader;
  // Stops before the last byte, so each feed here leaves the head open. The final LF then arrives
  // together with the start of a body.
  for (std::size_t i = 0; i + 1 < head.size(); ++i)
    ASSERT_EQ(reader.Feed(head.substr(i, 1)), ReadState::kNeedMore) << i;
  EXPECT_EQ(reader.Feed(head.substr(head.size() - 1) + "BODY"), ReadState::kComplete);
  EXPECT_EQ(reader.request().method, "GET");
  EXPECT_EQ(reader.request().target, "/status.json?x=1");
  EXPECT_EQ(reader.request().version, "HTTP/1.1");
  // Once complete, the reader stays complete and later bytes do not change its state.
  EXPECT_EQ(reader.Feed("GARBAGE\r\n\r\n"), ReadState::kComplete);

  // The limit holds across feeds too: the byte past it is told, whatever comes after.
  http::RequestReader slow;
  const std::string big = HeadOfSize(http::kMaxHeadBytes + 1);
  EXPECT_EQ(slow.Feed(big.substr(0, 4000)), ReadState::kNeedMore);
  EXPECT_EQ(slow.Feed(big.substr(4000, 4192)), ReadState::kNeedMore);
  // After 4000 + 4192 = 8192 bytes the reader still waits and has room for exactly one more byte.
  // That byte is what tells a head that is too large from one that just fits.
  EXPECT_EQ(slow.Room(), 1u);
  EXPECT_EQ(slow.Feed(big.substr(8192)), ReadState::kTooLarge);
}

// What no head can hold is refused the moment it arrives, not at a blank line that never
// comes: each input is fed a byte at a time, and the state must turn bad at the byte named.
TEST(RequestReader, RefusesAtOnceWhatCanBeNoHead) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t bad_at;  // the byte (0-based) with which the state turns kBad
  };
  const std::vector<Case> cases = {
      {"bare LF after the request line", "GET / HTTP/1.1\nHost: x\n\n", 14},
      {"a TLS hello", std::string("\x16\x03\x01\x02\x00\x01", 6), 0},
      {"a control byte", std::string("GET /\x00", 6), 5},
      {"CR without LF", "GET / HTTP/1.1\rX", 15},
      {"a method too long", "ABCDEFGHIJKLMNOPQ", 16},
      {"a target that is no path", "GET x", 4},
      {"a version no HTTP/1.x begins", "GET / HTTP/2", 11},
      {"blank after the version", "GET / HTTP/1.1 ", 14},
      {"bare LF in a header", "GET / HTTP/1.1\r\nHost: x\n", 23},
  };
  for (const Case& c : cases) {
    http::RequestReader reader;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
      const ReadState state = reader.Feed(c.bytes.substr(i, 1));
      if (i < c.bad_at) {
        ASSERT_EQ(state, ReadState::kNeedMore) << c.name << " at " << i;
      } else {
        EXPECT_EQ(state, ReadState::kBad) << c.name << " at " << i;
        break;
      }
    }
  }
  // The Host a head names, without blanks around it; HTTP/1.0 may go without.
  http::Request r;
  EXPECT_EQ(ReadWhole("GET / HTTP/1.1\r\nhOsT: \t Server1:8080 \r\n\r\n", &r),
            ReadState::kComplete);
  EXPECT_EQ(r.host, "Server1:8080");
  EXPECT_EQ(ReadWhole("GET / HTTP/1.0\r\n\r\n", &r), ReadState::kComplete);
  EXPECT_EQ(r.host, "");
}

TEST(PageHosts, OnlyThisServersNamesAndAddressesWithOrWithoutThePort) {
  PageHosts hosts;
  hosts.port = 8080;
  hosts.names = {"localhost", "127.0.0.1", "server1", "server1.corp.example", "status.lan"};
  struct Case {
    const char* host;
    bool ours;
  };
  const Case cases[] = {
      {"localhost", true},          {"LOCALHOST:8080", true},      {"127.0.0.1:8080", true},
      {"Server1", true},            {"server1.corp.example.", true}, {"status.lan:8080", true},
      {"192.168.1.5", true},        {"192.168.1.5:8080", true},    // the address reached
      {"evil.example", false},      {"evil.example:8080", false},  {"localhost:8081", false},
      {"localhost:", false},        {"localhost:08080", false},    {"192.168.1.6", false},
      {"", false},                  {":8080", false},              {"server1.evil.example", false},
      {"localhost.evil", false},    {"[::1]:8080", false},         {"local host", false},
      {"user@localhost", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NamesThisServer(c.host, hosts, "192.168.1.5"), c.ours) << c.host;

  std::vector<std::string> refused;
  EXPECT_EQ(ParseHostList(" Status.LAN, printer-2 ,,x.example ", refused),
            (std::vector<std::string>{"status.lan", "printer-2", "x.example"}));
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(ParseHostList("good, b@d, http://x/", refused), std::vector<std::string>{"good"});
  EXPECT_EQ(refused, (std::vector<std::string>{"b@d", "http://x/"}));
}

TEST(PageLimits, OneAddressHoldsAFewSlotsAndSlowSendersGiveWay) {
  std::vector<PageSlot> slots;
  // One address fills its share; its next is refused, another address's taken.
  for (std::uint32_t i = 0; i < kWebConnectionsPerAddress; ++i) slots.push_back({1, i, false});
  EXPECT_EQ(PlaceNewcomer(slots, 1, 100).kind, SlotDecision::kRefuse);
  EXPECT_EQ(PlaceNewcomer(slots, 2, 100).kind, SlotDecision::kAdmit);
  // Every slot taken: the slow sender open longest gives way, an answer under way never.
  slots.clear();
  for (std::uint32_t i = 0; i < kMaxWebConnections; ++i)
    slots.push_back({10 + i / 2, 0xFFFFFF00u + i, i % 3 != 1});  // ticks across the wrap
  const SlotDecision d = PlaceNewcomer(slots, 99, 50);
  ASSERT_EQ(d.kind, SlotDecision::kAdmitAfterClosing);
  EXPECT_EQ(d.victim, 1u);
  for (PageSlot& s : slots) s.whole_request = true;
  EXPECT_EQ(PlaceNewcomer(slots, 99, 50).kind, SlotDecision::kRefuse);
}

TEST(PageLimits, RequestsOfOneAddressAreLimitedAndOthersAreNot) {
  PageRequestLimit limit;
  int answered = 0;
  // A request every millisecond from one address for one second.
  for (std::uint32_t i = 0; i <= 1000; ++i) answered += limit.Admit(0x0A000001, 5000 + i);
  EXPECT_EQ(answered, static_cast<int>(PageRequestLimit::kBurst + 1000 / PageRequestLimit::kMsPerToken));
  EXPECT_TRUE(limit.Admit(0x0A000002, 6000));
  // An open page (four requests, then one every two seconds) is never held back.
  PageRequestLimit page;
  for (std::uint32_t t = 0; t < 4; ++t) EXPECT_TRUE(page.Admit(7, t));
  for (std::uint32_t t = 2000; t < 60'000; t += 2000) EXPECT_TRUE(page.Admit(7, t));
  // More addresses than the table holds: each newcomer starts with a full bucket.
  for (std::uint32_t a = 0; a < 4 * PageRequestLimit::kAddresses; ++a)
    EXPECT_TRUE(page.Admit(100 + a, 70'000)) << a;
}

struct Answered {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

// Takes a response apart into status, headers and body, so that tests can compare the parts
// without relying on header order.
Answered Split(const std::string& response) {
  Answered a;
  const std::size_t end = response.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos);
  // Keeps the CR LF of the last header line, so the loop below finds a line end for every header.
  std::string head = response.substr(0, end + 2);
  a.body = response.substr(end + 4);
  const std::size_t first = head.find("\r\n");
  // The digits start at index 9, after the eight characters of the HTTP version and a blank.
  a.status = std::stoi(head.substr(9, 3));
  for (std::size_t at = first + 2; at < head.size();) {
    const std::size_t eol = head.find("\r\n", at);
    const std::string line = head.substr(at, eol - at);
    const std::size_t colon = line.find(": ");
    // A header name that came twice would keep only its last value.
    a.headers[line.substr(0, colon)] = line.substr(colon + 2);
    at = eol + 2;
  }
  return a;
}

Answered Ask(const std::string& bytes, int* json_calls = nullptr, Gate gate = Gate::kOpen) {
  http::RequestReader reader;
  const ReadState state = reader.Feed(bytes);
  return Split(BuildResponse(state, reader.request(), gate, [&] {
    if (json_calls) ++*json_calls;
    return std::string("{\"x\":1}");
  }));
}

TEST(StatusAnswers, WrongHostAndTooManyRequestsGetNoData) {
  int calls = 0;
  Answered wrong =
      Ask("GET /status.json HTTP/1.1\r\nHost: evil.example\r\n\r\n", &calls, Gate::kWrongHost);
  EXPECT_EQ(wrong.status, 421);
  EXPECT_EQ(wrong.body.find('{'), std::string::npos);
  Answered many =
      Ask("GET /status.json HTTP/1.1\r\nHost: x\r\n\r\n", &calls, Gate::kTooManyRequests);
  EXPECT_EQ(many.status, 429);
  EXPECT_EQ(many.headers["Retry-After"], "1");
  EXPECT_EQ(many.headers["Connection"], "close");
  EXPECT_EQ(calls, 0) << "the status was built for a request that gets none";
  // A head that does not read is 400 whatever the gate.
  EXPECT_EQ(Ask("GET / HTTP/1.1\nHost: x\n\n", &calls, Gate::kWrongHost).status, 400);
}

TEST(StatusAnswers, RoutesMethodsAndPaths) {
  struct Case {
    std::string request_line;
    int status;
    std::string type_start;  // of Content-Type
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1", 200, "text/html"},
      {"GET /app.js HTTP/1.1", 200, "text/javascript"},
      {"GET /app.css HTTP/1.1", 200, "text/css"},
      {"GET /status.json HTTP/1.1", 200, "application/json"},
      {"GET /status.json?t=5 HTTP/1.0", 200, "application/json"},
      {"GET /../ HTTP/1.1", 404, "text/plain"},
      {"GET /../../windows/win.ini HTTP/1.1", 404, "text/plain"},
      {"GET /index.html HTTP/1.1", 404, "text/plain"},
      {"GET /status.json/ HTTP/1.1", 404, "text/plain"},
      {"GET //status.json HTTP/1.1", 404, "text/plain"},
      {"POST /status.json HTTP/1.1", 405, "text/plain"},
      {"PUT / HTTP/1.1", 405, "text/plain"},
      {"OPTIONS / HTTP/1.1", 405, "text/plain"},
      {"get / HTTP/1.1", 405, "text/plain"},
      {"GET / HTTP/9.9", 400, "text/plain"},
  };
  for (const Case& c : cases) {
    Answered a = Ask(c.request_line + "\r\nHost: x\r\n\r\n");
    EXPECT_EQ(a.status, c.status) << c.request_line;
    EXPECT_EQ(a.headers["Content-Type"].rfind(c.type_start, 0), 0u) << c.request_line;
    EXPECT_EQ(a.headers["Content-Length"], std::to_string(a.body.size())) << c.request_line;
    EXPECT_EQ(a.headers["Cache-Control"], "no-store") << c.request_line;
    EXPECT_EQ(a.headers["Connection"], "close") << c.request_line;
    EXPECT_EQ(a.headers["X-Content-Type-Options"], "nosniff") << c.request_line;
    EXPECT_EQ(a.headers.count("Allow"), c.status == 405 ? 1u : 0u) << c.request_line;
  }
  EXPECT_EQ(Ask("POST / HTTP/1.1\r\nHost: x\r\n\r\n").headers["Allow"], "GET, HEAD");
  EXPECT_EQ(Ask(HeadOfSize(http::kMaxHeadBytes + 1)).status, 431);
}

TEST(StatusAnswers, PolicyForbidsInlineScriptAndForeignSources) {
  const std::string policy = Ask("GET / HTTP/1.1\r\nHost: x\r\n\r\n").headers["Content-Security-Policy"];
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  // The page itself holds no script or style of its own: both come as files.
  const std::string page(kStatusPageHtml);
  EXPECT_NE(page.find("<script src=\"/app.js\""), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("<style"), std::string::npos);
  EXPECT_EQ(page.find(" style="), std::string::npos);
  EXPECT_EQ(page.find("on"
                      "load="),
            std::string::npos);
  // The script puts every text in as text.
  const std::string script(kStatusPageScript);
  EXPECT_EQ(script.find("innerHTML"), std::string::npos);
  EXPECT_EQ(script.find("insertAdjacentHTML"), std::string::npos);
  EXPECT_EQ(script.find("document.write"), std::string::npos);
}

TEST(StatusAnswers, HeadHasTheHeadersOfGetWithoutTheBody) {
  int calls = 0;
  const Answered get = Ask("GET /status.json HTTP/1.1\r\nHost: x\r\n\r\n", &calls);
  const Answered head = Ask("HEAD /status.json HTTP/1.1\r\nHost: x\r\n\r\n", &calls);
  EXPECT_EQ(get.body, "{\"x\":1}");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers, get.headers);
  EXPECT_EQ(head.body, "");
  Ask("GET / HTTP/1.1\r\nHost: x\r\n\r\n", &calls);
  Ask("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", &calls);
  EXPECT_EQ(calls, 2) << "the status is built for /status.json only";
}

TEST(JsonString, EscapesWhatCouldEndTheStringOrBecomeMarkup) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"alice", "\"alice\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"<img src=x onerror=alert(1)>", "\"\\u003cimg src=x onerror=alert(1)\\u003e\""},
      {"</script>&", "\"\\u003c/script\\u003e\\u0026\""},
      {std::string("\x01\n\x7F", 3), "\"\\u0001\\u000a\\u007f\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"\xE5\xB1\xB1\xE7\x94\xB0", "\"\xE5\xB1\xB1\xE7\x94\xB0\""},  // kept as UTF-8
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      {"\x82\xA0", "\"\\ufffd\\ufffd\""},                      // an ANSI text not converted
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                      // overlong '/'
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},           // a surrogate
      {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
      {"\xE5\xB1", "\"\\ufffd\\ufffd\""},                      // cut short
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

// Builds a login request as a client would send it. The record starts zeroed, so short names are
// padded with zeros, and names longer than their field are cut to its size. ScrambleParams comes
// last, when the command and names are in place.
RequestRecord Login(std::uint16_t program, const std::string& computer, const std::string& user) {
  RequestRecord r{};
  r.command = MakeCommand(CMD_LOGIN, program);
  std::memcpy(r.computer_name, computer.data(), std::min(computer.size(), kComputerNameSize));
  std::memcpy(r.user_name, user.data(), std::min(user.size(), kUserNameSize));
  ScrambleParams(r);
  return r;
}

// A log and a client table over fake clock, file and device. Members are built in the order they
// are declared, so those that the log and the table take must stand before them. The constructor
// body runs after all of them exist.
class CoreStatusTest : public ::testing::Test {
 protected:
  CoreStatusTest() {
    settings.LogInfoTo = kLogToBoth;
    settings.BoxPort = 2;
    log.OpenLogFile();
  }
  Settings settings;
  FakeClock clock;
  FakeLogFile file;
  FakeDevice device;
  EventLog log{settings, clock, file};
  ClientTable table{settings, log, device, clock};
};

TEST_F(CoreStatusTest, TheSnapshotHoldsTheTableUsersAndTheBox) {
  RequestRecord a = Login(7, "WS1", "alice");
  table.ProcessRequest(a, 0x7F000001);
  RequestRecord b = Login(9, "WS2", "<b>\x01");
  table.ProcessRequest(b, 0x7F000002);
  RequestRecord out = Login(3, "WS3", "gone");
  table.ProcessRequest(out, 0x7F000003);
  table.ClientClear(static_cast<std::int32_t>(out.value));

  StatusSnapshot s;
  FillFromCore(s, table, settings, clock.now);
  EXPECT_EQ(s.logged_in, 2);
  EXPECT_EQ(s.max_users, 65536) << "indexes 0 to 65535";
  ASSERT_EQ(s.users.size(), 2u);
  EXPECT_EQ(s.users[0].program_number, 7);
  EXPECT_EQ(s.users[0].computer, "WS1");
  EXPECT_EQ(s.users[0].user, "alice");
  EXPECT_EQ(s.users[0].address, 0x7F000001u);
  EXPECT_EQ(s.users[0].index, a.value);
  EXPECT_EQ(s.users[1].index, b.value);
  EXPECT_EQ(s.users[1].index, 1u);
  EXPECT_EQ(s.users[1].user, "<b>?") << "shown as the user list shows it";
  EXPECT_EQ(s.users[1].login_time.hour, clock.now.hour);
  EXPECT_EQ(s.box_port, "COM3:");
  EXPECT_EQ(s.box, "simulated box");
  settings.DeviceDriver = "C:\\box\\driver.dll";
  FillFromCore(s, table, settings, clock.now);
  EXPECT_EQ(s.box, "C:\\box\\driver.dll");
  EXPECT_EQ(s.users.size(), 2u) << "filled afresh, not appended";

  s.version = "1.0.0";
  s.uptime_seconds = 61;
  s.open_connections = 3;
  s.requests_last_minute = 12;
  s.log_lines = {"newest <line>", "older"};
  const std::string json = BuildStatusJson(s);
  for (const char* part :
       {"\"version\":\"1.0.0\"", "\"uptime_seconds\":61", "\"box_port\":\"COM3:\"",
        "\"open_connections\":3", "\"requests_last_minute\":12", "\"logged_in\":2",
        "\"pno\":7,\"computer\":\"WS1\",\"user\":\"alice\"", "\"login_time\":\"4/4/2006 9:05:07\"",
        "\"failures\":0,\"address\":\"127.0.0.1\",\"idle_seconds\":0",
        "{\"index\":1,\"pno\":9,", "\"logged_in\":2,\"max_users\":65536",
        "\"user\":\"\\u003cb\\u003e?\"",
        "\"log\":[\"newest \\u003cline\\u003e\",\"older\"]"})
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
  EXPECT_EQ(json.find('<'), std::string::npos);
}

TEST_F(CoreStatusTest, ConvertTextsReachesEveryNameAndLine) {
  StatusSnapshot s;
  s.version = "v";
  s.box = "b";
  s.box_port = "p";
  s.users.resize(2);
  s.users[0].computer = "c";
  s.users[1].user = "u";
  s.log_lines = {"l1", "l2"};
  s.warnings = {"w"};
  ConvertTexts(s, [](const std::string& t) { return "[" + t + "]"; });
  EXPECT_EQ(s.warnings, std::vector<std::string>{"[w]"});
  EXPECT_EQ(s.version, "[v]");
  EXPECT_EQ(s.box, "[b]");
  EXPECT_EQ(s.box_port, "[p]");
  EXPECT_EQ(s.users[0].computer, "[c]");
  EXPECT_EQ(s.users[1].user, "[u]");
  EXPECT_EQ(s.log_lines, (std::vector<std::string>{"[l1]", "[l2]"}));
}

TEST_F(CoreStatusTest, RecentLinesFollowTheMonitorAsTheLogTrimsIt) {
  settings.LogHistory = 3;
  FakeLogMonitor pane;
  // Stands between the log and the pane: the log writes to it, and it passes lines on to the pane
  // while keeping its own copy.
  RecentLogLines recent(&pane);
  log.AttachMonitor(&recent);
  for (int i = 0; i < 5; ++i) log.WriteLog("line " + std::to_string(i));
  EXPECT_EQ(recent.Newest(100), pane.lines);
  ASSERT_EQ(pane.lines.size(), 3u);
  EXPECT_NE(pane.lines[0].find("line 4"), std::string::npos);
  EXPECT_EQ(recent.Newest(1), std::vector<std::string>{pane.lines[0]});

  // A line the pane refuses is not kept either.
  pane.refuse_with = kListNoRoom;
  log.WriteLog("refused");
  // The two lists must stay equal, or the status page would show a line that the window does not.
  EXPECT_EQ(recent.Newest(100), pane.lines);

  // Without a pane (the service role) the lines are kept and trimmed all the same.
  RecentLogLines alone;
  log.AttachMonitor(&alone);
  for (int i = 0; i < 5; ++i) log.WriteLog("alone " + std::to_string(i));
  ASSERT_EQ(alone.Newest(100).size(), 3u);
  // Index 2 is the oldest of the three lines kept: 4, 3, 2.
  EXPECT_NE(alone.Newest(100)[2].find("alone 2"), std::string::npos);
}

RequestRecord Call(std::uint16_t kind, std::uint32_t index, const std::string& computer,
                   const std::string& user) {
  RequestRecord r = Login(0, computer, user);
  r.command = MakeCommand(kind, static_cast<std::uint16_t>(index));
  ScrambleParams(r);
  return r;
}

// The idle time runs from the last request a user made (login or device call) to the time of
// the snapshot; a clock set back shows 0, not a negative time.
TEST_F(CoreStatusTest, EachUserIsIdleSinceItsLastRequest) {
  RequestRecord a = Login(1, "WS1", "alice");
  table.ProcessRequest(a, 0);
  RequestRecord b = Login(2, "WS2", "bob");
  table.ProcessRequest(b, 0);
  clock.now.minute = 7;  // two minutes later bob calls the box
  RequestRecord call = Call(CMD_DEVICE, b.value, "WS2", "bob");
  table.ProcessRequest(call, 0);
  SystemTime later = clock.now;
  later.hour = 10;  // 10:07:07, an hour and two minutes after alice's login
  StatusSnapshot s;
  FillFromCore(s, table, settings, later);
  ASSERT_EQ(s.users.size(), 2u);
  EXPECT_EQ(s.users[0].idle_seconds, 3600 + 120);
  EXPECT_EQ(s.users[1].idle_seconds, 3600);
  SystemTime next_day = later;
  next_day.day = 5;
  next_day.hour = 0;
  FillFromCore(s, table, settings, next_day);
  EXPECT_EQ(s.users[1].idle_seconds, 15 * 3600) << "across midnight";
  SystemTime earlier = clock.now;
  earlier.hour = 8;
  FillFromCore(s, table, settings, earlier);
  EXPECT_EQ(s.users[0].idle_seconds, 0);
}

// 8194, 8197 and 8198 are counted as the table answers them, and only those: a device status
// of the same number is the device's, not a refusal.
TEST_F(CoreStatusTest, RefusedAnswersAreCountedByResult) {
  settings.MaxSessionsPerAddress = 1;
  RequestRecord a = Login(1, "WS1", "alice");
  table.ProcessRequest(a, 0x0A000001);
  struct Case {
    const char* what;
    RequestRecord record;
    std::uint32_t result;
  };
  const std::vector<Case> cases = {
      {"second login from one address", Login(2, "WS1", "alice"), RESULT_TABLE_FULL},
      {"logout of an empty index", Call(CMD_LOGOUT, 5, "WS1", "alice"), RESULT_NO_CLIENT},
      {"device call of an empty index", Call(CMD_DEVICE, 5, "WS1", "alice"), RESULT_NO_CLIENT},
      {"logout by another user", Call(CMD_LOGOUT, a.value, "WS1", "mallory"), RESULT_NOT_OWNER},
      {"device call by another computer", Call(CMD_DEVICE, a.value, "WS9", "alice"),
       RESULT_NOT_OWNER},
  };
  for (Case c : cases) {
    table.ProcessRequest(c.record, 0x0A000001);
    EXPECT_EQ(c.record.result, c.result) << c.what;
  }
  // The device answers a status that happens to be a server's code: not counted.
  device.status = RESULT_NO_CLIENT;
  RequestRecord call = Call(CMD_DEVICE, a.value, "WS1", "alice");
  table.ProcessRequest(call, 0x0A000001);
  EXPECT_EQ(call.result, RESULT_NO_CLIENT);
  // The operator's clear of an empty index is no answer to a workstation.
  EXPECT_EQ(table.ClientClear(7), RESULT_NO_CLIENT);

  StatusSnapshot s;
  FillFromCore(s, table, settings, clock.now);
  EXPECT_EQ(s.refused.table_full, 1u);
  EXPECT_EQ(s.refused.no_client, 2u);
  EXPECT_EQ(s.refused.not_owner, 2u);
  s.refused.connections = 4;
  const std::string json = BuildStatusJson(s);
  EXPECT_NE(json.find("\"refused\":{\"table_full\":1,\"no_client\":2,\"not_owner\":2,"
                      "\"connections\":4}"),
            std::string::npos)
      << json;
}

// The banner's lines reach the page as texts, escaped like every other.
TEST(StatusJson, WarningsAreEscapedTexts) {
  StatusSnapshot s;
  s.warnings = {"Setting A=<b> in [Network] is not valid: 1 is used"};
  EXPECT_NE(BuildStatusJson(s).find(
                "\"warnings\":[\"Setting A=\\u003cb\\u003e in [Network] is not valid: 1 is used\"]"),
            std::string::npos);
}

TEST(MinuteCounter, CountsTheLastMinuteAcrossTheTickWrap) {
  // The second start lies 30000 ms before the largest 32-bit tick, so the later times wrap past
  // zero. Unsigned arithmetic makes the same offsets work for both starts.
  for (const std::uint32_t start : {0u, 0xFFFFFFFFu - 30000u}) {
    MinuteCounter counter;
    // Ten requests at 0, 100, up to 900 ms, all within the first second.
    for (int i = 0; i < 10; ++i) counter.Add(start + static_cast<std::uint32_t>(i) * 100);
    EXPECT_EQ(counter.LastMinute(start + 1000), 10u) << start;
    for (int i = 0; i < 5; ++i) counter.Add(start + 30000);
    EXPECT_EQ(counter.LastMinute(start + 59999), 15u) << start;
    // The request at 900 ms is only 59100 ms old here, yet it is gone with the others: counts
    // expire by whole seconds, not one by one.
    EXPECT_EQ(counter.LastMinute(start + 60000), 5u) << start << ": the first second passed";
    EXPECT_EQ(counter.LastMinute(start + 90000), 0u) << start;
    counter.Add(start + 500000);
    // A pause far longer than a minute must not bring back old counts when the counter is used
    // again.
    EXPECT_EQ(counter.LastMinute(start + 500001), 1u) << start << ": after a long pause";
  }
}

TEST(WebSettings, PortAndAllowReadStrictly) {
  struct Case {
    std::optional<std::string> port, allow;
    std::uint32_t want_port;
    std::string want_allow;
    std::vector<std::string> notices;
  };
  // Port takes blanks around the number but no other characters, and 65535 is the highest value.
  // The two keys are judged separately: the row with port -1 still keeps its valid Allow text. An
  // Allow of blanks only becomes empty without a notice.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 0, "", {}},
      {"8080", "10.0.0.0/8, 127.0.0.1", 8080, "10.0.0.0/8, 127.0.0.1", {}},
      {" 65535 ", "", 65535, "", {}},
      {"0", "   ", 0, "", {}},  // blanks only: this PC only, never everyone
      {"65536", std::nullopt, 0, "", {"Setting Port=65536 in [Web] is not valid: 0 is used"}},
      {"80x", "10.0.0", 0, "",
       {"Setting Port=80x in [Web] is not valid: 0 is used",
        "Setting Allow=10.0.0 in [Web] is not valid: an empty value (this PC only) is used"}},
      {"-1", "0.0.0.0/0", 0, "0.0.0.0/0", {"Setting Port=-1 in [Web] is not valid: 0 is used"}},
  };
  for (const Case& c : cases) {
    Settings s;
    // Start values that no row expects, so a load that left a field alone would show.
    s.WebPort = 1;
    s.WebAllow = "x";
    const std::vector<SettingNotice> notices =
        LoadSettingsFrom(s, [&](const char* section, const char* key) -> std::optional<std::string> {
          // Keys of other sections are reported as missing. They load their defaults and add no
          // notices, so the list holds only those for Port and Allow.
          if (std::string(section) != "Web") return std::nullopt;
          return std::string(key) == "Port" ? c.port : c.allow;
        });
    EXPECT_EQ(s.WebPort, c.want_port) << c.port.value_or("(missing)");
    EXPECT_EQ(s.WebAllow, c.want_allow) << c.allow.value_or("(missing)");
    std::vector<std::string> lines;
    for (const SettingNotice& n : notices) lines.push_back(SettingNoticeMessage(n));
    // Compares the order too: the notice for Port comes before the one for Allow.
    EXPECT_EQ(lines, c.notices);
  }
}

}  // namespace
