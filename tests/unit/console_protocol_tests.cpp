// The service-console messages: every type through a frame and back (whole, byte by byte and
// several in one read), what the reader refuses, and the panes of a running table kept in
// step on the console's side through a snapshot and the changes after it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client_table.h"
#include "console_mirror.h"
#include "console_protocol.h"
#include "core_fakes.h"
#include "event_log.h"
#include "request_record.h"

using namespace orvane;
using namespace orvane::console;
using namespace orvane::fakes;

namespace {

Message Make(Type type, std::uint32_t index = 0, std::uint64_t serial = 0, std::int32_t value = 0,
             std::string text = {}) {
  Message m;
  m.type = type;
  m.index = index;
  m.serial = serial;
  m.value = value;
  m.text = std::move(text);
  return m;
}

// The fields each type carries must come back; the others read as zero.
const Message kEveryType[] = {
    Make(Type::kHello, 0, 0, 40007, "SERVERPC"),
    Make(Type::kRowAdded, 65535, 0x1122334455667788ull, 0, "  1   \t WS1\t alice\t 9:05:07"),
    Make(Type::kRowRemoved, 7),
    Make(Type::kLineAdded, 0, 0, 0, std::string("line with \0 and \xff", 17)),
    Make(Type::kLineRemoved, 4999),
    Make(Type::kSnapshotDone),
    Make(Type::kAnswer, 20, 0, -1),
    Make(Type::kClearUser, 3, 42),
    Make(Type::kSetLogDestination, 0, 0, 40005),
    Make(Type::kClientInfo, 9, 77, 3, std::string("bob\0WS2\0\x09\x05\x07\x0a\x00\x3b", 14)),
    Make(Type::kAccessInfo, 9, 77),
    Make(Type::kOptions, 6, 0, 5000),
    Make(Type::kCheckPassword, 0, 0, 0, std::string("p\0w\0", 4)),
    Make(Type::kCheckPassword),  // empty: is a password needed?
    Make(Type::kSetOptions, 2, 0, 1),
    Make(Type::kSaveSettings),
    Make(Type::kSetPassword, 0, 0, 0, std::string(kMaxPasswordBytes, 'x')),
    Make(Type::kAnswer, 23, 0, 86),
};

void ExpectSame(const Message& got, const Message& want) {
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(got.index, want.index);
  EXPECT_EQ(got.serial, want.serial);
  EXPECT_EQ(got.value, want.value);
  EXPECT_EQ(got.text, want.text);
}

TEST(ConsoleProtocol, EveryTypeComesBackWholeByteByByteAndBackToBack) {
  std::string stream;
  for (const Message& m : kEveryType) stream += Encode(m);

  // All at once, then one byte at a time: the same messages, and nothing more.
  for (std::size_t step : {stream.size(), std::size_t{1}}) {
    SCOPED_TRACE(step);
    FrameReader reader;
    std::vector<Message> got;
    std::string why;
    for (std::size_t at = 0; at < stream.size(); at += step) {
      reader.Append(stream.data() + at, std::min(step, stream.size() - at));
      Message m;
      FrameReader::Result r;
      while ((r = reader.Next(m, why)) == FrameReader::Result::kMessage) got.push_back(m);
      ASSERT_EQ(r, FrameReader::Result::kNeedMore) << why;
    }
    ASSERT_EQ(got.size(), std::size(kEveryType));
    for (std::size_t i = 0; i < got.size(); ++i) ExpectSame(got[i], kEveryType[i]);
    EXPECT_EQ(reader.Buffered(), 0u);
  }
}

TEST(ConsoleProtocol, ALongTextIsCutToFitTheLimit) {
  const std::string frame = Encode(Make(Type::kLineAdded, 0, 0, 0, std::string(10000, 'x')));
  EXPECT_LE(frame.size(), kMaxConsoleFrame);
  FrameReader reader;
  reader.Append(frame.data(), frame.size());
  Message m;
  std::string why;
  ASSERT_EQ(reader.Next(m, why), FrameReader::Result::kMessage) << why;
  EXPECT_EQ(m.text, std::string(kMaxText, 'x'));
}

std::string Frame(const std::string& body) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((body.size() >> (8 * i)) & 0xFF));
  return out + body;
}

TEST(ConsoleProtocol, MalformedFramesAreRefusedAndTheStreamStaysBroken) {
  const std::string good = Encode(Make(Type::kClearUser, 1, 2));
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"too long", std::string("\xfd\x0f\0\0", 4), "more than 4096"},  // 4093 + 4 > 4096
      {"huge", std::string("\xff\xff\xff\xff", 4), "more than"},
      {"empty body", Frame(""), "without version and type"},
      {"type only", Frame("\x01"), "without version and type"},
      {"other version", Frame(std::string("\x04\x06", 2)), "protocol version 4"},
      {"version 2, without the ping", Frame(std::string("\x02\x06", 2)), "protocol version 2"},
      {"version 1", Frame(std::string("\x01\x06", 2)), "protocol version 1"},
      {"password too long", Frame(std::string("\x03\x17\x40\x00", 4) + std::string(64, 'p')),
       "a password longer than 62 bytes"},
      {"new password too long", Frame(std::string("\x03\x1a\x3f\x00", 4) + std::string(63, 'p')),
       "a password longer than 62 bytes"},
      {"options without value", Frame(std::string("\x03\x18\x01\0\0\0", 6)), "cut short"},
      {"unknown type", Frame(std::string("\x03\x63", 2)), "unknown type 99"},
      {"cut short", Frame(good.substr(4, good.size() - 5)), "cut short"},
      {"text cut short", Frame(std::string("\x03\x04\x05\x00" "abc", 7)), "cut short"},
      {"extra bytes", Frame(good.substr(4) + "z"), "longer than its fields"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameReader reader;
    reader.Append(c.bytes.data(), c.bytes.size());
    reader.Append(good.data(), good.size());
    Message m;
    std::string why;
    ASSERT_EQ(reader.Next(m, why), FrameReader::Result::kMalformed);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    // A good frame after a bad one is not read: the stream has lost its framing.
    EXPECT_EQ(reader.Next(m, why), FrameReader::Result::kMalformed);
  }
  // The largest frame allowed is read.
  const std::string largest = Frame(std::string("\x03\x04", 2) + std::string("\xf8\x0f", 2) +
                                    std::string(kMaxConsoleFrame - 4 - 4, 'y'));
  ASSERT_EQ(largest.size(), kMaxConsoleFrame);
  FrameReader reader;
  reader.Append(largest.data(), largest.size());
  Message m;
  std::string why;
  EXPECT_EQ(reader.Next(m, why), FrameReader::Result::kMessage) << why;
}

// A password's bytes are gone from the reader once the message is taken, and WipeText
// overwrites what it is given.
TEST(ConsoleProtocol, APasswordLeavesNoCopyInTheReader) {
  const std::string secret = "s\0e\0c\0r\0e\0t\0";
  const std::string stream = Encode(Make(Type::kCheckPassword, 0, 0, 0, secret)) +
                             Encode(Make(Type::kSaveSettings)).substr(0, 3);
  FrameReader reader;
  reader.Append(stream.data(), stream.size());
  Message m;
  std::string why;
  ASSERT_EQ(reader.Next(m, why), FrameReader::Result::kMessage) << why;
  EXPECT_EQ(m.text, secret);
  EXPECT_EQ(reader.Buffered(), 3u);  // the start of the next frame waits
  std::string text = m.text;
  const char* bytes = text.data();
  const std::size_t size = text.size();
  WipeText(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(std::string(bytes, size), std::string(size, '\0'));
}

// A record through its message and back; texts of another shape are refused.
TEST(ConsoleProtocol, ClientInfoCarriesTheAccessInformation) {
  ClientRecord client;
  std::memcpy(client.user_name, "bob", 3);
  std::memset(client.computer_name, 'C', kComputerNameSize);  // a full field without NUL
  client.login_time.hour = 23;
  client.login_time.minute = 59;
  client.login_time.second = 58;
  client.last_access_time.hour = 0;
  client.last_access_time.minute = 1;
  client.last_access_time.second = 2;
  client.failure_count = 12;
  client.login_serial = 0x123456789ull;
  const Message m = ClientInfoMessage(7, client);
  EXPECT_EQ(m.index, 7u);
  ClientRecord back;
  ASSERT_TRUE(ReadClientInfo(m, back));
  EXPECT_EQ(std::string(back.user_name), "bob");
  EXPECT_EQ(std::string(back.computer_name, kComputerNameSize), std::string(kComputerNameSize, 'C'));
  EXPECT_EQ(back.login_time.hour, 23);
  EXPECT_EQ(back.login_time.second, 58);
  EXPECT_EQ(back.last_access_time.minute, 1);
  EXPECT_EQ(back.failure_count, 12);
  EXPECT_EQ(back.login_serial, 0x123456789ull);

  const std::string bad[] = {
      "", "bob", std::string("bob\0WS2", 7), std::string("bob\0WS2\0\1\2", 10),
      std::string("bob\0WS2\0\1\2\3\4\5\6\7", 15),
      std::string(kUserNameSize + 1, 'u') + std::string("\0WS2\0\1\2\3\4\5\6", 11),
  };
  for (const std::string& text : bad) {
    Message wrong = m;
    wrong.text = text;
    EXPECT_FALSE(ReadClientInfo(wrong, back)) << text.size();
  }
}

RequestRecord Request(std::uint16_t kind, std::uint16_t low, const char* computer,
                      const char* user) {
  RequestRecord r{};
  r.command = MakeCommand(kind, low);
  std::strncpy(r.computer_name, computer, kComputerNameSize - 1);
  std::strncpy(r.user_name, user, kUserNameSize - 1);
  ScrambleParams(r);
  return r;
}

// Encodes what the mirror passes on and applies it on the console's side, as the pipe does.
class Wire : public Sink {
 public:
  explicit Wire(ConsoleView& view) : view_(view) {}
  void Send(const Message& message) override { Deliver(message); }
  void Deliver(const Message& message) {
    const std::string frame = Encode(message);
    reader_.Append(frame.data(), frame.size());
    Message m;
    std::string why;
    ASSERT_EQ(reader_.Next(m, why), FrameReader::Result::kMessage) << why;
    ASSERT_TRUE(view_.Apply(m));
  }

 private:
  ConsoleView& view_;
  FrameReader reader_;
};

// A console attaching to a running table: the snapshot gives it the rows with their logins
// and the lines in the service's order; later logins, logouts and trimmed lines keep it in
// step.
TEST(ConsoleMirror, AConsoleAttachedLateSeesTheSamePanes) {
  Settings settings;
  settings.LogInfoTo = kLogToBoth;
  settings.LogHistory = 4;
  FakeClock clock;
  FakeLogFile file;
  FakeDevice device;
  ConsoleMirror mirror;
  EventLog log{settings, clock, file};
  ClientTable table{settings, log, device, clock};
  mirror.SetTable(&table);
  table.SetUserList(&mirror);
  log.AttachMonitor(&mirror);
  log.OpenLogFile();

  auto send = [&](RequestRecord r) { table.ProcessRequest(r, 0); };
  send(Request(CMD_LOGIN, 1, "WS1", "alice"));
  send(Request(CMD_LOGIN, 2, "WS2", "bob"));
  send(Request(CMD_LOGIN, 3, "WS3", "carol"));
  send(Request(CMD_LOGOUT, 1, "WS2", "bob"));

  FakeUserList users;
  FakeLogMonitor monitor;
  ConsoleView view;
  view.Attach(&users, &monitor);
  Wire wire(view);
  for (const Message& m : mirror.Snapshot(kLogToBoth, "PC")) wire.Deliver(m);
  mirror.SetSink(&wire);

  auto expect_in_step = [&] {
    ASSERT_EQ(users.rows.size(), mirror.rows().size());
    for (std::size_t i = 0; i < users.rows.size(); ++i) {
      EXPECT_EQ(users.rows[i].text, mirror.rows()[i].text);
      EXPECT_EQ(users.rows[i].data, mirror.rows()[i].index);
      EXPECT_EQ(view.rows()[i].serial, table.Client(mirror.rows()[i].index)->login_serial);
    }
    EXPECT_EQ(monitor.lines, std::vector<std::string>(mirror.lines().begin(), mirror.lines().end()));
  };
  expect_in_step();
  ASSERT_EQ(monitor.lines.size(), 4u);  // LogHistory
  ASSERT_NE(view.RowOfIndex(2), nullptr);
  EXPECT_EQ(view.RowOfIndex(1), nullptr);

  send(Request(CMD_LOGIN, 4, "WS4", "dave"));  // takes the freed index 1
  send(Request(CMD_LOGOUT, 0, "WS1", "alice"));
  table.ClientClear(2, view.RowOfIndex(2)->serial);
  expect_in_step();
  ASSERT_EQ(users.rows.size(), 1u);
  EXPECT_EQ(users.rows[0].data, 1u);
  EXPECT_NE(monitor.lines[0].find("WS3\\carol is cleared by the Administrator"),
            std::string::npos);

  // Rows and lines the console does not have are refused as not fitting its panes.
  EXPECT_FALSE(view.Apply(Make(Type::kRowRemoved, 5)));
  table.FreeClientTable();
}

}  // namespace
