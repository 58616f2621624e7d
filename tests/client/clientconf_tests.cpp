// clientconf.exe driven through its real dialog: started as a process of its own, typed into
// with window messages, its OK box recorded and closed, and ORVANETCPIP.INI read back from disk.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "client_ini.h"
#include "client_test_support.h"
#include "kit_boxes.h"
#include "kit_main.h"
#include "orvane_version.h"

using namespace clienttest;
using namespace testkit;
using namespace orvane::client_config;

namespace {

std::wstring g_program;

constexpr int kEntryId = 1000;
constexpr int kSearchId = 1001;
constexpr int kListId = 1002;
constexpr int kStatusId = 1003;
// The confirmation's caption when no server answered ("OK" when one did: tests/network).
constexpr char kUncheckedCaption[] = "Client Setup: server not confirmed";

// One run of clientconf.exe, from its start to its end.
class SetupDialog {
 public:
  SetupDialog() {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + g_program + L"\"";
    if (!CreateProcessW(g_program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process_)) {
      ADD_FAILURE() << "cannot start clientconf.exe, error " << GetLastError();
      return;
    }
    DWORD start = GetTickCount();
    while (dialog_ == nullptr && GetTickCount() - start < 15000) {
      EnumWindows(FindDialog, reinterpret_cast<LPARAM>(this));
      if (dialog_ == nullptr) Sleep(20);
    }
    if (dialog_ == nullptr) {
      ADD_FAILURE() << "the dialog did not appear";
      return;
    }
    entry_ = GetDlgItem(dialog_, kEntryId);
    ok_ = GetDlgItem(dialog_, IDOK);
    cancel_ = GetDlgItem(dialog_, IDCANCEL);
    watcher_ = std::make_unique<BoxWatcher>(process_.dwProcessId);
    // What the dialog's status line said while the box stood in front of it.
    HWND status = GetDlgItem(dialog_, kStatusId);
    watcher_->SetProbe([this, status] {
      status_at_box_ = WindowText(status);
      return 0L;
    });
  }
  ~SetupDialog() {
    if (process_.hProcess == nullptr) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.hProcess, 99);
      WaitForSingleObject(process_.hProcess, 5000);
    }
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  SetupDialog(const SetupDialog&) = delete;
  SetupDialog& operator=(const SetupDialog&) = delete;

  bool Up() const {
    return dialog_ != nullptr && entry_ != nullptr && ok_ != nullptr && cancel_ != nullptr;
  }
  HWND Dialog() const { return dialog_; }
  HWND Entry() const { return entry_; }
  bool OkEnabled() const { return IsWindowEnabled(ok_) != FALSE; }
  DWORD Thread() const { return process_.dwThreadId; }

  // Replaces the entry field's text, as a program would.
  void SetText(const std::string& text) {
    SendMessageA(entry_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // A key typed into the entry field.
  void Type(wchar_t ch) { SendMessageW(entry_, WM_CHAR, ch, 1); }

  void ClickOk() { PostMessageW(ok_, BM_CLICK, 0, 0); }
  void ClickCancel() { PostMessageW(cancel_, BM_CLICK, 0, 0); }
  void PressEscape() {
    PostMessageW(entry_, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageW(entry_, WM_KEYUP, VK_ESCAPE, 0xC0010001);
  }
  void CloseBox() { PostMessageW(dialog_, WM_SYSCOMMAND, SC_CLOSE, 0); }

  // Waits for the program's end; its exit code, or -1 when it does not end.
  int WaitExit() {
    if (WaitForSingleObject(process_.hProcess, 15000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<int>(code);
  }
  std::vector<BoxRecord> Boxes() { return watcher_ ? watcher_->Take() : std::vector<BoxRecord>{}; }
  // The status line as the latest box found it; read after Boxes, which orders it after the
  // watcher's write.
  const std::wstring& StatusAtBox() const { return status_at_box_; }
  // Waits for a first box (recorded and closed by the watcher); false when none came.
  bool WaitBox() { return watcher_ && watcher_->WaitFor(1); }
  bool Running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
  // Waits until the program's boxes are gone, hidden ones too: a box's loop that has been
  // ended but not left yet drops the message it takes next (a click posted too early).
  bool WaitBoxesGone() {
    return WaitUntil([&] { return !AnyBox(); }, 5s);
  }

 private:
  // Whether a window of the dialog's class other than the dialog (a box, hidden or not) exists.
  bool AnyBox() {
    BoxSearch search{this, nullptr};
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr;
  }
  bool IsBoxOfProgram(HWND hwnd) const {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid == process_.dwProcessId && hwnd != dialog_ && ClassName(hwnd) == L"#32770";
  }
  struct BoxSearch {
    const SetupDialog* self;
    HWND found;
  };
  static BOOL CALLBACK FindBox(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<BoxSearch*>(param);
    if (!search->self->IsBoxOfProgram(hwnd)) return TRUE;
    search->found = hwnd;
    return FALSE;
  }
  static BOOL CALLBACK FindDialog(HWND hwnd, LPARAM param) {
    auto* self = reinterpret_cast<SetupDialog*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == self->process_.dwProcessId && IsWindowVisible(hwnd) &&
        ClassName(hwnd) == L"#32770" && WindowText(hwnd) == L"Client Setup") {
      self->dialog_ = hwnd;
      return FALSE;
    }
    return TRUE;
  }

  PROCESS_INFORMATION process_ = {};
  HWND dialog_ = nullptr, entry_ = nullptr, ok_ = nullptr, cancel_ = nullptr;
  std::unique_ptr<BoxWatcher> watcher_;
  std::wstring status_at_box_;
};

class ClientConf : public ::testing::Test {
 protected:
  void SetUp() override { RemoveClientIni(); }
  void TearDown() override { RemoveClientIni(); }

  // Enters `text`, presses OK and expects the success box, owned by the dialog, and the end.
  // The box's first line is "Client Setup OK!"; its second, how the check of the address went,
  // is returned. No server runs here, so every check fails: the box is a warning, and the
  // status line behind it says the outcome, no longer that the check runs.
  std::string Store(const std::string& text) {
    SetupDialog d;
    if (!d.Up()) {
      ADD_FAILURE() << "no dialog";
      return {};
    }
    d.SetText(text);
    EXPECT_TRUE(d.OkEnabled());
    d.ClickOk();
    EXPECT_EQ(d.WaitExit(), 0);
    auto boxes = d.Boxes();
    if (boxes.size() != 1u) {
      ADD_FAILURE() << boxes.size() << " boxes";
      return {};
    }
    const std::string box = Narrow(boxes[0].text);
    const std::size_t end = box.find('\n');
    EXPECT_EQ(box.substr(0, end), "Client Setup OK!");
    EXPECT_NE(end, std::string::npos) << "no second line: " << box;
    EXPECT_EQ(Narrow(boxes[0].caption), kUncheckedCaption);
    EXPECT_EQ(boxes[0].owner, d.Dialog());
    EXPECT_EQ(boxes[0].buttons, 1);
    EXPECT_TRUE(boxes[0].icon);
    const std::string second = end == std::string::npos ? std::string() : box.substr(end + 1);
    EXPECT_EQ(Narrow(d.StatusAtBox()), second);
    return second;
  }
};

TEST_F(ClientConf, OkFollowsTheEntryField) {
  SetupDialog d;
  ASSERT_TRUE(d.Up());
  EXPECT_FALSE(d.OkEnabled());
  d.Type(L'a');
  EXPECT_TRUE(d.OkEnabled());
  d.Type(L'\b');
  EXPECT_FALSE(d.OkEnabled());
  d.SetText("server");
  EXPECT_TRUE(d.OkEnabled());
  d.SetText("");
  EXPECT_FALSE(d.OkEnabled());
  d.ClickCancel();
  EXPECT_EQ(d.WaitExit(), 0);
  EXPECT_EQ(ReadClientIni(), kMissing);
}

TEST_F(ClientConf, DialogIsCentredWithTheFocusInTheEntryField) {
  SetupDialog d;
  ASSERT_TRUE(d.Up());
  RECT r;
  ASSERT_TRUE(GetWindowRect(d.Dialog(), &r));
  int w = r.right - r.left, h = r.bottom - r.top;
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - w) / 2);
  EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - h) / 2);

  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetGUIThreadInfo(d.Thread(), &info));
  EXPECT_EQ(info.hwndFocus, d.Entry());

  // The children in tab order.
  std::vector<int> ids;
  for (HWND c = GetWindow(d.Dialog(), GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
    ids.push_back(static_cast<int>(static_cast<unsigned short>(GetDlgCtrlID(c))));
  EXPECT_EQ(ids, (std::vector<int>{kEntryId, IDOK, IDCANCEL, 0xFFFF, 0xFFFF, kSearchId, kListId,
                                    kStatusId}));
  d.ClickCancel();
  EXPECT_EQ(d.WaitExit(), 0);
}

// What each text becomes in the file. Every store starts from a file that holds both sections
// and the operator's own lines (the library's options with a comment, and a section of his
// own), to show that the other section goes and every other line stays as it was written.
struct StoreCase {
  const char* text;
  const char* ip;    // nullptr: no section "Server IP Address" afterwards
  const char* host;  // nullptr: no section "Server Name" afterwards
  // The end of the confirmation's second line where no server runs (the test's own network,
  // loopback only); nullptr where it depends on the network.
  const char* check = nullptr;
};

constexpr char kRefused[] = "the connection was refused; nothing listens on port 7109 there (10061).";
constexpr char kNotFound[] = "the name was not found";

const StoreCase kStores[] = {
    {"127.0.0.1", "127.0.0.1", nullptr, kRefused},
    {"192.168.10.200", "192.168.10.200", nullptr},
    // inet_addr's short forms are addresses too, stored as entered.
    {"10.1", "10.1", nullptr},
    // Accepted but longer than the 15 characters the library reads: stored as the address it
    // stands for (leading zeros are octal, so ...0011 is 9).
    {"127.000.000.0011", "127.0.0.9", nullptr, kRefused},
    // Other forms inet_addr accepts are stored as plain dotted addresses, the form the library
    // takes.
    {"0x7f.1", "127.0.0.1", nullptr, kRefused},
    // The library takes this value as "not set"; stored all the same.
    {kNotSet, kNotSet, nullptr},
    // A name that resolves: only its address is kept, and the check goes there.
    {"localhost", "127.0.0.1", nullptr, kRefused},
    // Equal to inet_addr's failure value, so it is looked up as a name, which gives the same
    // address here.
    {"255.255.255.255", "255.255.255.255", nullptr},
    // A name that does not resolve is kept as the name; the check cannot find it either.
    {"no-such-server.invalid", nullptr, "no-such-server.invalid", kNotFound},
    {"server name with spaces", nullptr, "server name with spaces", kNotFound},
};

constexpr char kOperatorOptions[] =
    "[Options]\r\n; the night restart of the server PC\r\nRetrySeconds=30\r\nTimeout=10\r\n"
    "MessageBoxes=0\r\n";

TEST_F(ClientConf, EachTextIsStoredAsItsCaseDemands) {
  for (const auto& c : kStores) {
    SCOPED_TRACE(c.text);
    WriteClientIni(std::string(kOperatorOptions) +
                   "[Server IP Address]\r\nIP=10.9.9.9\r\n[Server "
                   "Name]\r\nHost=old-server\r\n[Other]\r\nKeep=1\r\n");
    const std::string check = Store(c.text);
    // The value is stored whatever the check found.
    std::string file = ReadClientIni();
    if (c.check) {
      EXPECT_EQ(check.rfind("The server did not answer: ", 0), 0u) << check;
      EXPECT_NE(check.find(c.check), std::string::npos) << check;
    }
    EXPECT_EQ(IniHasSection(file, kIpSection), c.ip != nullptr) << file;
    EXPECT_EQ(IniHasSection(file, kHostSection), c.host != nullptr) << file;
    if (c.ip) {
      EXPECT_EQ(IniValue(file, kIpSection, kIpKey), c.ip);
    }
    if (c.host) {
      EXPECT_EQ(IniValue(file, kHostSection, kHostKey), c.host);
    }
    EXPECT_EQ(IniValue(file, "Other", "Keep"), "1");
    EXPECT_NE(file.find(kOperatorOptions), std::string::npos) << file;
  }
}

TEST_F(ClientConf, StoreCreatesTheFile) {
  Store("10.0.0.1");
  std::string file = ReadClientIni();
  EXPECT_EQ(IniValue(file, kIpSection, kIpKey), "10.0.0.1");
  EXPECT_FALSE(IniHasSection(file, kHostSection));
}

TEST_F(ClientConf, EntryIsReadAsAtMost99Characters) {
  std::string name(120, 'n');
  Store(name);
  EXPECT_EQ(IniValue(ReadClientIni(), kHostSection, kHostKey), std::string(99, 'n'));
}

TEST_F(ClientConf, CancelInEveryFormLeavesTheFileAlone) {
  const std::string existing = "[Server Name]\r\nHost=keep-me\r\n";
  enum Way { kButton, kEscape, kCloseBox };
  for (Way way : {kButton, kEscape, kCloseBox}) {
    SCOPED_TRACE(way);
    WriteClientIni(existing);
    SetupDialog d;
    ASSERT_TRUE(d.Up());
    d.SetText("10.0.0.1");
    if (way == kButton) d.ClickCancel();
    if (way == kEscape) d.PressEscape();
    if (way == kCloseBox) d.CloseBox();
    EXPECT_EQ(d.WaitExit(), 0);
    EXPECT_TRUE(d.Boxes().empty());
    EXPECT_EQ(ReadClientIni(), existing);
  }
}

TEST_F(ClientConf, OkCommandWithAnEmptyFieldStoresNothing) {
  // The button is disabled then; a command sent all the same is not taken as an empty setting.
  SetupDialog d;
  ASSERT_TRUE(d.Up());
  PostMessageW(d.Dialog(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  Sleep(200);
  EXPECT_TRUE(d.Boxes().empty());
  EXPECT_EQ(ReadClientIni(), kMissing);
  d.ClickCancel();
  EXPECT_EQ(d.WaitExit(), 0);
}

// ORVANETCPIP.INI cannot be written. What Wine refuses a program run as root: a file held open
// by another program without sharing, and a folder of the file's name (a read-only file is
// refused the same way on Windows, not by Wine under root).
class Denied {
 public:
  enum Way { kHeldOpen, kFolder };
  explicit Denied(Way way) : way_(way) {
    if (way == kHeldOpen) {
      file_ =
          CreateFileA(ClientIniPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ok_ = file_ != INVALID_HANDLE_VALUE;
    } else {
      RemoveClientIni();
      ok_ = CreateDirectoryA(ClientIniPath().c_str(), nullptr) != FALSE;
    }
  }
  ~Denied() { Release(); }
  Denied(const Denied&) = delete;
  Denied& operator=(const Denied&) = delete;
  bool Ok() const { return ok_; }
  void Release() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    if (way_ == kFolder) RemoveDirectoryA(ClientIniPath().c_str());
  }

 private:
  Way way_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool ok_ = false;
};

// Files in the Windows directory: what a store leaves behind is seen against this.
std::vector<std::string> WindowsDirNames() {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((WindowsDirectory() + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.push_back(found.cFileName);
  while (FindNextFileA(find, &found));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

// A store that cannot be written says so, naming the file and the system's reason, changes
// nothing, leaves nothing behind and keeps the dialog open; once the file can be written, OK
// stores the setting.
TEST_F(ClientConf, FailedWriteIsShownAndStoresNothing) {
  const std::string existing = "[Server Name]\r\nHost=keep-me\r\n";
  for (Denied::Way way : {Denied::kHeldOpen, Denied::kFolder}) {
    SCOPED_TRACE(way == Denied::kHeldOpen ? "held open" : "a folder");
    WriteClientIni(existing);
    Denied denied(way);
    ASSERT_TRUE(denied.Ok()) << GetLastError();
    const std::vector<std::string> before = WindowsDirNames();
    SetupDialog d;
    ASSERT_TRUE(d.Up());
    d.SetText("10.0.0.1");
    d.ClickOk();
    ASSERT_TRUE(d.WaitBox());
    auto boxes = d.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    const std::string text = Narrow(boxes[0].text);
    EXPECT_NE(text.find(ClientIniPath()), std::string::npos) << text;
    EXPECT_NE(text.find("\n\n"), std::string::npos) << text;  // the system's reason follows
    EXPECT_GT(text.size(), text.find("\n\n") + 2) << text;
    EXPECT_EQ(Narrow(boxes[0].caption), "Error");
    EXPECT_EQ(boxes[0].owner, d.Dialog());
    EXPECT_EQ(boxes[0].buttons, 1);
    // The dialog stays, usable again once the box has gone.
    EXPECT_TRUE(d.Running());
    EXPECT_TRUE(IsWindowVisible(d.Dialog()));
    ASSERT_TRUE(d.WaitBoxesGone());
    EXPECT_TRUE(IsWindowEnabled(d.Dialog()));
    EXPECT_EQ(WindowsDirNames(), before);

    denied.Release();
    if (way == Denied::kHeldOpen) {
      EXPECT_EQ(ReadClientIni(), existing);
    }
    d.ClickOk();
    EXPECT_EQ(d.WaitExit(), 0);
    boxes = d.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // Its second line is the address check's, which has nothing to reach here.
    const std::string confirmation = Narrow(boxes[0].text);
    EXPECT_EQ(confirmation.substr(0, confirmation.find('\n')), "Client Setup OK!") << confirmation;
    const std::string file = ReadClientIni();
    EXPECT_EQ(IniValue(file, kIpSection, kIpKey), "10.0.0.1");
    EXPECT_FALSE(IniHasSection(file, kHostSection)) << file;
  }
}

// ---------------------------------------------------------------------------------------------
// The program's resources as built

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(g_program.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }
  std::string Resource(LPCWSTR type, LPCWSTR name) {
    HRSRC r = FindResourceW(module_, name, type);
    if (r == nullptr) return {};
    HGLOBAL g = LoadResource(module_, r);
    return std::string(static_cast<const char*>(LockResource(g)), SizeofResource(module_, r));
  }
  HMODULE module_ = nullptr;
};

// A reader of a dialog template (the classic, not the extended form).
struct TemplateReader {
  const BYTE* p;
  WORD Word() {
    WORD w;
    std::memcpy(&w, p, 2);
    p += 2;
    return w;
  }
  DWORD Dword() {
    DWORD d;
    std::memcpy(&d, p, 4);
    p += 4;
    return d;
  }
  short Short() { return static_cast<short>(Word()); }
  std::wstring String() {
    std::wstring s;
    for (WORD c = Word(); c != 0; c = Word()) s += static_cast<wchar_t>(c);
    return s;
  }
  // A name or an ordinal; ordinals of the predefined classes come back as their names.
  std::wstring NameOrOrdinal() {
    WORD first;
    std::memcpy(&first, p, 2);
    if (first != 0xFFFF) return String();
    p += 2;
    switch (WORD ord = Word()) {
      case 0x80:
        return L"BUTTON";
      case 0x81:
        return L"EDIT";
      case 0x82:
        return L"STATIC";
      case 0x83:
        return L"LISTBOX";
      default:
        return L"#" + std::to_wstring(ord);
    }
  }
  void AlignDword(const BYTE* base) {
    while ((p - base) % 4) ++p;
  }
};

struct ExpectedControl {
  int id;
  const wchar_t* cls;
  const wchar_t* text;
  short x, y, cx, cy;
  DWORD style;
};

TEST_F(Resources, SetupDialogTemplate) {
  std::string data = Resource(MAKEINTRESOURCEW(5) /* RT_DIALOG */, MAKEINTRESOURCEW(101));
  ASSERT_FALSE(data.empty());
  const BYTE* base = reinterpret_cast<const BYTE*>(data.data());
  TemplateReader r{base};
  ASSERT_NE(r.Word(), 1) << "an extended template";  // low word of the style, or the signature
  r.p = base;
  DWORD style = r.Dword();
  EXPECT_EQ(style,
            static_cast<DWORD>(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT));
  EXPECT_EQ(r.Dword(), 0u);  // extended style
  WORD count = r.Word();
  EXPECT_EQ(r.Short(), 0);
  EXPECT_EQ(r.Short(), 0);
  EXPECT_EQ(r.Short(), 236);
  EXPECT_EQ(r.Short(), 136);  // grown below the original controls for the search
  EXPECT_EQ(r.NameOrOrdinal(), L"");  // no menu
  EXPECT_EQ(r.NameOrOrdinal(), L"");  // the standard dialog class
  EXPECT_EQ(r.String(), L"Client Setup");
  EXPECT_EQ(r.Word(), 8);
  EXPECT_EQ(r.String(), L"MS Sans Serif");

  const ExpectedControl expected[] = {
      {kEntryId, L"EDIT", L"", 46, 28, 96, 14,
       WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
      {IDOK, L"BUTTON", L"OK", 172, 9, 50, 14,
       WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_DISABLED | BS_DEFPUSHBUTTON},
      {IDCANCEL, L"BUTTON", L"Cancel", 172, 31, 50, 14,
       WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
      {0xFFFF, L"STATIC", L"&Host Name or IP Address:", 14, 10, 94, 11,
       WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT},
      {0xFFFF, L"STATIC", L"Enter Host Name or IP Address that ORVANE_SERVER is running on.", 14,
       51, 214, 16, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT},
      // Added: they keep clear of the original controls.
      {kSearchId, L"BUTTON", L"Search", 144, 28, 27, 14,
       WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
      {kListId, L"LISTBOX", L"", 14, 70, 208, 36,
       WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY |
           LBS_NOINTEGRALHEIGHT},
      {kStatusId, L"STATIC", L"", 14, 109, 208, 24, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT},
  };
  ASSERT_EQ(count, std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE(Narrow(e.text));
    r.AlignDword(base);
    EXPECT_EQ(r.Dword(), e.style);
    EXPECT_EQ(r.Dword(), 0u);
    EXPECT_EQ(r.Short(), e.x);
    EXPECT_EQ(r.Short(), e.y);
    EXPECT_EQ(r.Short(), e.cx);
    EXPECT_EQ(r.Short(), e.cy);
    EXPECT_EQ(r.Word(), e.id);
    std::wstring cls = r.NameOrOrdinal();
    CharUpperW(cls.data());
    EXPECT_EQ(cls, e.cls);
    EXPECT_EQ(r.NameOrOrdinal(), e.text);
    WORD extra = r.Word();
    r.p += extra;
  }
}

INT_PTR CALLBACK IgnoringDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

BOOL CALLBACK FindHint(HWND child, LPARAM found) {
  wchar_t text[128] = {};
  GetWindowTextW(child, text, 128);
  if (std::wcsncmp(text, L"Enter Host Name", 15) != 0) return TRUE;
  *reinterpret_cast<HWND*>(found) = child;
  return FALSE;
}

// The room `text` needs in `control`'s font: wrapped to the control's width, or on one line.
RECT NeededRect(HWND control, const std::wstring& text, bool wrap) {
  RECT client{};
  GetClientRect(control, &client);
  HDC dc = GetDC(control);
  HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT needed{0, 0, client.right, 0};
  DrawTextW(dc, text.c_str(), -1, &needed,
            DT_CALCRECT | DT_EXPANDTABS | DT_LEFT | (wrap ? DT_WORDBREAK : DT_SINGLELINE));
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return needed;
}

class DialogFit : public Resources {
 protected:
  // The dialog made from its template with the font at `points`: 8 as built, 10 for the
  // pixels 8 points take at 120 DPI (dialog units follow the font, so everything grows alike).
  HWND Make(WORD points) {
    std::string data = Resource(MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(101));  // RT_DIALOG
    if (data.empty()) return nullptr;
    BYTE* base = reinterpret_cast<BYTE*>(data.data());
    TemplateReader r{base};
    r.p += 4 + 4 + 2 + 4 * 2;  // style, extended style, count, x, y, cx, cy
    r.NameOrOrdinal();         // menu
    r.NameOrOrdinal();         // class
    r.String();                // title
    std::memcpy(const_cast<BYTE*>(r.p), &points, sizeof points);
    return CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                      reinterpret_cast<LPCDLGTEMPLATEW>(data.data()), nullptr,
                                      IgnoringDialogProc, 0);
  }
  // Every line of the text in the control, at the control's width.
  static void ExpectFits(HWND control, const std::wstring& text) {
    ASSERT_NE(control, nullptr);
    RECT client{};
    GetClientRect(control, &client);
    const RECT needed = NeededRect(control, text, true);
    EXPECT_LE(needed.bottom, client.bottom) << Narrow(text) << ": the control is "
                                            << client.bottom << " pixels high";
  }
};

// The texts the program sets at run time, as the running dialog shows them.
struct RunTexts {
  std::wstring no_server;  // the search's result where nothing answers
};

RunTexts TextsOfARun() {
  RunTexts t;
  SetupDialog d;
  if (!d.Up()) return t;
  PostMessageW(d.Dialog(), WM_COMMAND, MAKEWPARAM(kSearchId, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(d.Dialog(), kSearchId)));
  WaitUntil([&] {
    t.no_server = ItemText(d.Dialog(), kStatusId);
    return t.no_server.rfind(L"No server", 0) == 0;
  });
  d.ClickCancel();
  d.WaitExit();
  return t;
}

// The hint wraps in the dialog's font, and so may the result texts: each control must be high
// enough for every line, and the "Search" button wide enough for its text, at both sizes.
TEST_F(DialogFit, EveryTextFitsItsControlAt96And120Dpi) {
  const RunTexts texts = TextsOfARun();
  ASSERT_EQ(texts.no_server.rfind(L"No server answered.", 0), 0u) << Narrow(texts.no_server);
  EXPECT_NE(texts.no_server.find(L"UDP port 7109"), std::wstring::npos);
  for (WORD points : {WORD{8}, WORD{10}}) {
    SCOPED_TRACE(points);
    HWND box = Make(points);
    ASSERT_NE(box, nullptr);
    HWND hint = nullptr;
    EnumChildWindows(box, FindHint, reinterpret_cast<LPARAM>(&hint));
    ExpectFits(hint, L"Enter Host Name or IP Address that ORVANE_SERVER is running on.");
    ExpectFits(GetDlgItem(box, kStatusId), texts.no_server);
    ExpectFits(GetDlgItem(box, kStatusId),
               L"99 server(s) answered. Pick one to put its address into the field.");
    HWND search = GetDlgItem(box, kSearchId);
    RECT client{};
    GetClientRect(search, &client);
    // A push button draws a 2-pixel frame and a focus rectangle inside it on each side.
    EXPECT_LE(NeededRect(search, L"Search", false).right, client.right - 8)
        << "the button is " << client.right << " pixels wide";
    DestroyWindow(box);
  }
}

TEST_F(Resources, ManifestAsksForAdministratorAndCommonControls6) {
  std::string manifest = Resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  // Every processor the manifest names is this build's: a 64-bit program that asks for the
  // x86 common controls does not start at all.
#ifdef _WIN64
  const std::string processor = "processorArchitecture=\"amd64\"";
#else
  const std::string processor = "processorArchitecture=\"x86\"";
#endif
  std::size_t named = 0;
  for (std::size_t at = manifest.find("processorArchitecture="); at != std::string::npos;
       at = manifest.find("processorArchitecture=", at + 1), ++named)
    EXPECT_EQ(manifest.compare(at, processor.size(), processor), 0) << manifest.substr(at, 40);
  EXPECT_EQ(named, 2u);
  // Windows 10 and Vista, the newest and the oldest system that reads the list.
  EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
            std::string::npos);
  EXPECT_NE(manifest.find("<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>"),
            std::string::npos);
}

TEST_F(Resources, CarriesTheProjectVersion) { ExpectProjectVersion(g_program); }

}  // namespace

const testkit::TestProgram testkit::kTestProgram{"<clientconf.exe>", [] {
                                                   g_program = Widen(ToWinePath(Arg(0)));
                                                   return 0;
                                                 }};
