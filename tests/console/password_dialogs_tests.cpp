// The administrator password through its two dialogs, as an operator meets it: this program
// links the password code and the dialog resources on their own, calls VerifyAdminPassword and
// SetAdminPassword on its main thread and plays the operator from a second thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "digest_worker.h"
#include "kit_boxes.h"
#include "kit_password.h"
#include "kit_text.h"
#include "local_operator.h"
#include "password.h"
#include "password_format.h"
#include "resource.h"
#include "win32_thread.h"

namespace {

using testkit::kAdminPasswordKey;
constexpr wchar_t kVerifyCaption[] = L"パスワードの認証";
constexpr wchar_t kSetCaption[] = L"パスワードの設定";

// PBKDF2-HMAC-SHA256 vectors worked out elsewhere, at the lowest accepted count (100000): the
// published inputs "passwordPASSWORDpassword" / "saltSALTsaltSALTsaltSALTsaltSALTsalt", and the
// UTF-8 bytes of a Japanese password with the salt 00..0f.
const std::wstring& kAsciiVectorForm = testkit::kKnownDigestForm;
const std::wstring kJapaneseVectorForm =
    L"$pbkdf2-sha256$100000$000102030405060708090a0b0c0d0e0f$"
    L"1e29007034227971aca02cef1b178ecf0747cf13fb4536e93c3ada037d032bea";
// The published vector at its own count, 4096: a value the server no longer accepts.
const std::wstring kCheapVectorForm =
    L"$pbkdf2-sha256$4096$73616c7453414c5473616c7453414c5473616c7453414c5473616c7453414c5473616c74$"
    L"348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1";

// A digest form of `count` iterations that no typed text matches (a digest of zeros).
std::wstring FormWithCount(const wchar_t* count) {
  return std::wstring(L"$pbkdf2-sha256$") + count + L"$000102030405060708090a0b0c0d0e0f$" +
         std::wstring(64, L'0');
}

using RegValue = testkit::StoredPassword;

RegValue ReadValue() { return testkit::ReadStoredPassword(); }

void WriteRaw(DWORD type, const void* data, DWORD size) {
  ASSERT_TRUE(testkit::WriteStoredPasswordRaw(type, data, size));
}

void WriteString(const std::wstring& s) { ASSERT_TRUE(testkit::WriteStoredPassword(s)); }

bool IsDigestForm(const std::wstring& s) {
  return orvane::password::ParseDigestForm(std::u16string(s.begin(), s.end())).has_value();
}

using testkit::Narrow;

BOOL CALLBACK CloseOurDialogs(HWND wnd, LPARAM lp) {
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  if (pid == GetCurrentProcessId() && testkit::ClassName(wnd) == L"#32770" &&
      IsWindowVisible(wnd)) {
    *reinterpret_cast<std::wstring*>(lp) += testkit::ControlText(wnd) + L"; ";
    testkit::PostPress(wnd, IDCANCEL);
  }
  return TRUE;
}

class PasswordDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ORVANE");
    owner_ = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300,
                             200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(owner_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(owner_);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ORVANE");
  }

  // Runs `call` here (it shows modal dialogs) while `script` plays the operator on another
  // thread. A dialog still open well after the script ended is a fault: it is cancelled so
  // that the test goes on, and reported.
  template <class Call>
  auto Operate(std::function<void()> script, Call call) {
    std::atomic<bool> done{false};
    std::wstring left_open;
    harness::Thread op([&] {
      script();
      auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(45);
      while (!done) {
        if (std::chrono::steady_clock::now() > grace)
          EnumWindows(CloseOurDialogs, reinterpret_cast<LPARAM>(&left_open));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    auto result = call();
    done = true;
    op.join();
    EXPECT_TRUE(left_open.empty()) << "left open: " << Narrow(left_open);
    return result;
  }

  bool Verify(std::function<void()> script) {
    return Operate(script, [&] { return VerifyAdminPassword(owner_); });
  }
  void Set(std::function<void()> script) {
    Operate(script, [&] {
      SetAdminPassword(owner_);
      return 0;
    });
  }

  // The verification dialog, checked for what every opening of it must show.
  HWND OpenVerify() {
    HWND dlg = testkit::WaitDialog(kVerifyCaption, owner_);
    EXPECT_NE(dlg, nullptr) << "verification dialog did not open";
    if (dlg == nullptr) return nullptr;
    HWND field = GetDlgItem(dlg, IDC_PASSWORD);
    EXPECT_EQ(SendMessageW(field, EM_GETLIMITTEXT, 0, 0), 32);
    EXPECT_TRUE(GetWindowLongW(field, GWL_STYLE) & ES_PASSWORD);
    return dlg;
  }

  // Types `text` into the verification dialog and presses OK; returns the text of the box
  // that answered (empty when the dialog closed without one).
  std::wstring TryPassword(HWND dlg, const std::wstring& text) {
    testkit::SetItemText(dlg, IDC_PASSWORD, text);
    testkit::PostPress(dlg, IDOK);
    return AnswerBox(dlg, L"Verify Password", nullptr, true);
  }

  // Waits (up to 30 s) for a box owned by `dlg` with `caption` or "Input Error", other than
  // `not_this`, presses its OK and returns "caption: text"; empty when none came (or, with
  // `until_closed`, when the dialog closed without one).
  std::wstring AnswerBox(HWND dlg, const wchar_t* caption, HWND not_this, bool until_closed) {
    for (int i = 0; i < 600 && (!until_closed || IsWindowVisible(dlg)); ++i) {
      for (const wchar_t* c : {caption, L"Input Error"}) {
        HWND box = testkit::WaitDialog(c, dlg, not_this, 1);
        if (box != nullptr) {
          std::wstring said = std::wstring(c) + L": " + testkit::BoxText(box);
          testkit::PostPress(box, IDOK);
          testkit::WaitGone(box);
          return said;
        }
      }
      Sleep(50);
    }
    return L"";
  }

  // Fills the setting dialog and presses OK; returns "caption: text" of the box that answered.
  std::wstring SetFields(HWND dlg, const std::wstring& first, const std::wstring& again) {
    testkit::SetItemText(dlg, IDC_PASSWORD, first);
    testkit::SetItemText(dlg, IDC_PASSWORD_CONFIRM, again);
    testkit::PostPress(dlg, IDOK);
    return AnswerBox(dlg, kSetCaption, dlg, false);
  }

  HWND owner_ = nullptr;
};

}  // namespace

// ::testing::PrintToString of wide strings is unreadable in the log; compare narrowed.
#define EXPECT_WEQ(a, b) EXPECT_EQ(Narrow(a), Narrow(b))
#define ASSERT_WEQ(a, b) ASSERT_EQ(Narrow(a), Narrow(b))

TEST_F(PasswordDialogs, NoPasswordSetMeansNoQuestion) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"no key", [] {}},
      {"key without value",
       [] {
         HKEY key;
         RegCreateKeyExW(HKEY_CURRENT_USER, kAdminPasswordKey, 0, nullptr, 0, KEY_SET_VALUE,
                         nullptr, &key, nullptr);
         RegCloseKey(key);
       }},
      {"empty string", [] { WriteString(L""); }},
  };
  for (const Case& c : cases) {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ORVANE");
    c.prepare();
    EXPECT_TRUE(Verify([] {})) << c.what;
  }
}

TEST_F(PasswordDialogs, SetPasswordIsStoredAsDigestAndLetterCaseCounts) {
  // No password yet: the setting dialog opens at once.
  Set([&] {
    HWND dlg = testkit::WaitDialog(kSetCaption, owner_);
    ASSERT_NE(dlg, nullptr);
    for (int id : {IDC_PASSWORD, IDC_PASSWORD_CONFIRM}) {
      EXPECT_EQ(SendDlgItemMessageW(dlg, id, EM_GETLIMITTEXT, 0, 0), 32) << id;
      EXPECT_TRUE(GetWindowLongW(GetDlgItem(dlg, id), GWL_STYLE) & ES_PASSWORD) << id;
    }
    EXPECT_WEQ(SetFields(dlg, L"secret", L"secret"),
               L"パスワードの設定: パスワードを設定しました。");
    EXPECT_TRUE(testkit::WaitGone(dlg));
  });

  RegValue v = ReadValue();
  ASSERT_TRUE(v.exists);
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(v.text.rfind(L"$pbkdf2-sha256$600000$", 0), 0u) << Narrow(v.text);
  EXPECT_TRUE(IsDigestForm(v.text));
  EXPECT_EQ(v.text.find(L"secret"), std::wstring::npos);

  EXPECT_TRUE(Verify([&] {
    HWND dlg = OpenVerify();
    ASSERT_NE(dlg, nullptr);
    EXPECT_WEQ(TryPassword(dlg, L"SECRET"), L"Verify Password: Incorrect password!");
    EXPECT_TRUE(IsWindowVisible(dlg)) << "the dialog stays open after a wrong password";
    EXPECT_WEQ(TryPassword(dlg, L"secret "), L"Verify Password: Incorrect password!");
    EXPECT_WEQ(TryPassword(dlg, L"secret"), L"");
    EXPECT_TRUE(testkit::WaitGone(dlg));
  }));

  // Two digests of one password differ: every setting draws a new salt.
  std::wstring first = ReadValue().text;
  Set([&] {
    HWND dlg = OpenVerify();
    ASSERT_NE(dlg, nullptr);
    EXPECT_WEQ(TryPassword(dlg, L"secret"), L"");
    HWND set = testkit::WaitDialog(kSetCaption, owner_);
    ASSERT_NE(set, nullptr);
    EXPECT_WEQ(SetFields(set, L"secret", L"secret"),
               L"パスワードの設定: パスワードを設定しました。");
  });
  std::wstring second = ReadValue().text;
  EXPECT_TRUE(IsDigestForm(second));
  EXPECT_NE(first, second);
}

TEST_F(PasswordDialogs, CancelAndEmptyFieldInVerification) {
  WriteString(kAsciiVectorForm);
  EXPECT_FALSE(Verify([&] {
    HWND dlg = OpenVerify();
    ASSERT_NE(dlg, nullptr);
    EXPECT_WEQ(TryPassword(dlg, L""), L"Input Error:  No empty password!");
    EXPECT_TRUE(IsWindowVisible(dlg));
    testkit::PostPress(dlg, IDCANCEL);
    EXPECT_TRUE(testkit::WaitGone(dlg));
  }));
  // The close box acts as Cancel too.
  EXPECT_FALSE(Verify([&] {
    HWND dlg = OpenVerify();
    ASSERT_NE(dlg, nullptr);
    PostMessageW(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(testkit::WaitGone(dlg));
  }));
}

TEST_F(PasswordDialogs, StoredDigestsOfKnownVectorsAreAccepted) {
  struct Case {
    std::wstring stored, right, wrong;
  };
  const Case cases[] = {
      {kAsciiVectorForm, L"passwordPASSWORDpassword", L"passwordPASSWORDpassworD"},
      {kJapaneseVectorForm, L"パスワード", L"パスワ―ド"},
  };
  for (const Case& c : cases) {
    WriteString(c.stored);
    EXPECT_TRUE(Verify([&] {
      HWND dlg = OpenVerify();
      ASSERT_NE(dlg, nullptr);
      EXPECT_WEQ(TryPassword(dlg, c.wrong), L"Verify Password: Incorrect password!");
      EXPECT_WEQ(TryPassword(dlg, c.right), L"");
    })) << Narrow(c.right);
    EXPECT_WEQ(ReadValue().text, c.stored) << "a verified digest form stays as it was";
  }
}

TEST_F(PasswordDialogs, OnlyTheFirst31CharactersCount) {
  const std::wstring base31(31, L'x');
  // The two fields differ only in their 32nd character: equal as far as they count.
  Set([&] {
    HWND dlg = testkit::WaitDialog(kSetCaption, owner_);
    ASSERT_NE(dlg, nullptr);
    EXPECT_WEQ(SetFields(dlg, base31 + L"A", base31 + L"B"),
               L"パスワードの設定: パスワードを設定しました。");
  });
  ASSERT_TRUE(IsDigestForm(ReadValue().text));

  struct Case {
    std::wstring typed;
    bool accepted;
  };
  const Case cases[] = {
      {base31.substr(0, 30), false},
      {base31, true},
      {base31 + L"A", true},
      {base31 + L"Zextra", true},  // more than the field takes by typing; still only 31 count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Verify([&] {
                HWND dlg = OpenVerify();
                ASSERT_NE(dlg, nullptr);
                std::wstring said = TryPassword(dlg, c.typed);
                if (!said.empty()) {
                  EXPECT_WEQ(said, L"Verify Password: Incorrect password!");
                  testkit::PostPress(dlg, IDCANCEL);
                }
              }),
              c.accepted)
        << c.typed.size() << " characters";
  }
}

TEST_F(PasswordDialogs, TypingStopsAt32Characters) {
  WriteString(kAsciiVectorForm);
  EXPECT_FALSE(Verify([&] {
    HWND dlg = OpenVerify();
    ASSERT_NE(dlg, nullptr);
    HWND field = GetDlgItem(dlg, IDC_PASSWORD);
    for (int i = 0; i < 40; ++i) SendMessageW(field, WM_CHAR, L'a' + i % 26, 0);
    EXPECT_EQ(SendMessageW(field, WM_GETTEXTLENGTH, 0, 0), 32);
    testkit::PostPress(dlg, IDCANCEL);
  }));
}

TEST_F(PasswordDialogs, DifferentConfirmationStoresNothing) {
  Set([&] {
    HWND dlg = testkit::WaitDialog(kSetCaption, owner_);
    ASSERT_NE(dlg, nullptr);
    EXPECT_WEQ(SetFields(dlg, L"abcdef", L"abcdeF"),
               L"Input Error: Password not equal repassword!");
    EXPECT_TRUE(IsWindowVisible(dlg));
    EXPECT_WEQ(SetFields(dlg, L"abcdef", L""), L"Input Error: Password not equal repassword!");
    testkit::PostPress(dlg, IDCANCEL);
    EXPECT_TRUE(testkit::WaitGone(dlg));
  });
  EXPECT_FALSE(ReadValue().exists);
}

TEST_F(PasswordDialogs, SettingAsksForTheCurrentPasswordFirst) {
  WriteString(kAsciiVectorForm);
  // Cancel at the question: the setting dialog never opens and the old password stays.
  Set([&] {
    HWND dlg = OpenVerify();
    ASSERT_NE(dlg, nullptr);
    testkit::PostPress(dlg, IDCANCEL);
    EXPECT_TRUE(testkit::WaitGone(dlg));
    EXPECT_TRUE(testkit::StaysAbsent(kSetCaption));
  });
  EXPECT_WEQ(ReadValue().text, kAsciiVectorForm);

  // The right password, then both fields empty: the password is removed.
  Set([&] {
    HWND dlg = OpenVerify();
    ASSERT_NE(dlg, nullptr);
    EXPECT_WEQ(TryPassword(dlg, L"passwordPASSWORDpassword"), L"");
    HWND set = testkit::WaitDialog(kSetCaption, owner_);
    ASSERT_NE(set, nullptr);
    EXPECT_WEQ(SetFields(set, L"", L""), L"パスワードの設定: パスワードを設定しました。");
    EXPECT_TRUE(testkit::WaitGone(set));
  });
  RegValue v = ReadValue();
  EXPECT_TRUE(v.exists);
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ));
  EXPECT_WEQ(v.text, L"");
  EXPECT_TRUE(Verify([] {}));  // no question any more
}

TEST_F(PasswordDialogs, PlainValueIsAcceptedExactlyAndReplacedByItsDigest) {
  WriteString(L"Plain Pass");
  EXPECT_TRUE(Verify([&] {
    HWND dlg = OpenVerify();
    ASSERT_NE(dlg, nullptr);
    EXPECT_WEQ(TryPassword(dlg, L"plain pass"), L"Verify Password: Incorrect password!");
    EXPECT_WEQ(TryPassword(dlg, L"Plain Pass "), L"Verify Password: Incorrect password!");
    EXPECT_WEQ(TryPassword(dlg, L"Plain Pas"), L"Verify Password: Incorrect password!");
    EXPECT_WEQ(TryPassword(dlg, L"Plain Pass"), L"");
  }));
  RegValue v = ReadValue();
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ));
  EXPECT_TRUE(IsDigestForm(v.text)) << Narrow(v.text);
  EXPECT_EQ(v.text.find(L"Plain"), std::wstring::npos);

  // The same text opens the digest form that replaced it.
  EXPECT_TRUE(Verify([&] {
    HWND dlg = OpenVerify();
    ASSERT_NE(dlg, nullptr);
    EXPECT_WEQ(TryPassword(dlg, L"Plain Pass"), L"");
  }));
  EXPECT_WEQ(ReadValue().text, v.text);
}

// The window role's count of wrong passwords: after three each check waits longer, and a
// right one ends the run; the tenth wrong one of a run is a
// line in the log.
TEST_F(PasswordDialogs, WrongPasswordsMakeTheNextCheckWaitLonger) {
  struct Tries : PasswordTries {
    void WriteLine(const std::string& line) override { lines.push_back(line); }
    orvane::SystemTime Now() override {
      orvane::SystemTime t;
      t.hour = 5;
      t.minute = 7;
      t.second = 9;
      return t;
    }
    std::vector<std::string> lines;
  } tries;
  WriteString(L"Plain Pass");  // checked at once: the waits are the count's alone
  // The wait before a check counts from the wrong answer before it, which came after that
  // try's press: so a try's box comes at least the wait after the press of the try before,
  // however long the boxes took to answer.
  std::vector<DWORD> pressed, answered;
  EXPECT_TRUE(Operate(
      [&] {
        HWND dlg = OpenVerify();
        ASSERT_NE(dlg, nullptr);
        for (int i = 0; i < 5; ++i) {
          pressed.push_back(GetTickCount());
          testkit::SetItemText(dlg, IDC_PASSWORD, L"guess");
          testkit::PostPress(dlg, IDOK);
          EXPECT_WEQ(AnswerBox(dlg, L"Verify Password", nullptr, true),
                     L"Verify Password: Incorrect password!");
          answered.push_back(GetTickCount());
        }
        // The right one waits too (0.4 s after the fifth wrong), then opens.
        EXPECT_WEQ(TryPassword(dlg, L"Plain Pass"), L"");
      },
      [&] { return VerifyAdminPassword(owner_, nullptr, &tries); }));
  ASSERT_EQ(answered.size(), 5u);
  // 100 ms after the third wrong one, 200 ms after the fourth (the tick's steps allowed for).
  EXPECT_GE(answered[3] - pressed[2] + 16, 100u);
  EXPECT_GE(answered[4] - pressed[3] + 16, 200u);
  EXPECT_EQ(tries.wrong.count(), 0u) << "a right password did not end the run";
  EXPECT_TRUE(tries.lines.empty());

  // Nine wrong ones long ago, the tenth in the dialog: one line, with the run's first time.
  for (int i = 0; i < 9; ++i) tries.wrong.Wrong(GetTickCount() - 600'000, tries.Now());
  EXPECT_FALSE(Operate(
      [&] {
        HWND dlg = OpenVerify();
        ASSERT_NE(dlg, nullptr);
        EXPECT_WEQ(TryPassword(dlg, L"guess"), L"Verify Password: Incorrect password!");
        testkit::PostPress(dlg, IDCANCEL);
        EXPECT_TRUE(testkit::WaitGone(dlg));
      },
      [&] { return VerifyAdminPassword(owner_, nullptr, &tries); }));
  EXPECT_EQ(tries.lines, std::vector<std::string>{"10 wrong administrator passwords since 5:07:09"});
}

TEST_F(PasswordDialogs, ValueThatIsNoStringKeepsTheCommandsClosed) {
  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
  };
  const Case cases[] = {
      {"REG_DWORD", REG_DWORD, {1, 0, 0, 0}},
      {"REG_BINARY", REG_BINARY, {'a', 0, 'b', 0}},
      {"REG_MULTI_SZ", REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ORVANE");
    WriteRaw(c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    auto expect_message = [&] {
      std::wstring text = testkit::AnswerBox(L"Verify Password", owner_);
      EXPECT_NE(text.find(L"cannot be read"), std::wstring::npos) << c.what << ": " << Narrow(text);
      EXPECT_NE(text.find(L"Software\\ORVANE\\Security"), std::wstring::npos) << c.what;
    };
    EXPECT_FALSE(Verify(expect_message)) << c.what;
    Set(expect_message);  // the setting dialog stays closed too (it would be left open)
    EXPECT_EQ(ReadValue().type, c.type) << c.what << ": the value is left for the operator";
  }
}

TEST_F(PasswordDialogs, DigestOfAnUnacceptedCountKeepsTheCommandsClosed) {
  // Below 100000 iterations a digest is too cheap; above 2000000 one check would hold the
  // console for many seconds. Either is treated like a value that cannot be read.
  const std::wstring cases[] = {kCheapVectorForm, FormWithCount(L"99999"),
                                FormWithCount(L"2000001"), FormWithCount(L"10000000")};
  for (const std::wstring& stored : cases) {
    WriteString(stored);
    auto expect_message = [&] {
      std::wstring text = testkit::AnswerBox(L"Verify Password", owner_);
      EXPECT_NE(text.find(L"cannot be read"), std::wstring::npos) << Narrow(stored);
      EXPECT_TRUE(testkit::StaysAbsent(kVerifyCaption, 300)) << "no question is asked";
    };
    EXPECT_FALSE(Verify(expect_message)) << Narrow(stored);
    Set(expect_message);
    EXPECT_WEQ(ReadValue().text, stored) << "the value is left for the operator";
  }
}

// The digest is derived on a worker: the dialog stays up, its field and buttons disabled (OK,
// Cancel and the close box wait), and takes the answer when it comes.
TEST_F(PasswordDialogs, DialogWaitsWithItsButtonsDisabledWhileTheDigestIsDerived) {
  WriteString(FormWithCount(L"2000000"));  // the dearest accepted: a few seconds
  EXPECT_FALSE(Verify([&] {
    HWND dlg = OpenVerify();
    ASSERT_NE(dlg, nullptr);
    testkit::SetItemText(dlg, IDC_PASSWORD, L"guess");
    testkit::PostPress(dlg, IDOK);
    ASSERT_TRUE(testkit::WaitUntil([&] { return !IsWindowEnabled(GetDlgItem(dlg, IDOK)); }))
        << "OK stays enabled while the digest is derived";
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, IDCANCEL)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, IDC_PASSWORD)));
    testkit::PostPress(dlg, IDCANCEL);
    PostMessageW(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    HWND box = testkit::WaitDialog(L"Verify Password", dlg, nullptr, 30000);
    ASSERT_NE(box, nullptr) << "no answer to the check";
    EXPECT_WEQ(testkit::BoxText(box), L"Incorrect password!");
    EXPECT_TRUE(IsWindowVisible(dlg)) << "Cancel and the close box were taken while busy";
    testkit::PostPress(box, IDOK);
    testkit::WaitGone(box);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, IDOK)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, IDC_PASSWORD)));
    testkit::PostPress(dlg, IDCANCEL);
    EXPECT_TRUE(testkit::WaitGone(dlg));
  }));
}

// The owner goes while the worker runs (the program ending): the dialog goes with it, and the
// worker's late answer finds nothing freed to write to and nobody to confuse.
TEST_F(PasswordDialogs, OwnerDestroyedWhileTheDigestIsDerived) {
  WriteString(FormWithCount(L"2000000"));
  ULONGLONG started = 0;
  EXPECT_FALSE(Verify([&] {
    HWND dlg = OpenVerify();
    ASSERT_NE(dlg, nullptr);
    testkit::SetItemText(dlg, IDC_PASSWORD, L"guess");
    testkit::PostPress(dlg, IDOK);
    ASSERT_TRUE(testkit::WaitUntil([&] { return !IsWindowEnabled(GetDlgItem(dlg, IDOK)); }));
    started = GetTickCount64();
    PostMessageW(owner_, WM_CLOSE, 0, 0);  // a STATIC destroys itself on close
    EXPECT_TRUE(testkit::WaitGone(dlg));
  }));
  EXPECT_FALSE(IsWindow(owner_));
  // A new dialog opens and works while the old worker is still busy or has just posted.
  owner_ = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  WriteString(kAsciiVectorForm);
  EXPECT_TRUE(Verify([&] {
    HWND dlg = OpenVerify();
    ASSERT_NE(dlg, nullptr);
    EXPECT_WEQ(TryPassword(dlg, L"wrong"), L"Verify Password: Incorrect password!");
    EXPECT_WEQ(TryPassword(dlg, L"passwordPASSWORDpassword"), L"");
  }));
  // Outlive the first worker, so that its end is part of this test.
  while (GetTickCount64() - started < 5000) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    Sleep(50);
  }
}

// Refuses the worker's first posts as a full message queue does.
std::atomic<int> g_posts_to_refuse{0};
std::atomic<int> g_posts_refused{0};
BOOL WINAPI RefusingPost(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (g_posts_to_refuse > 0) {
    --g_posts_to_refuse;
    ++g_posts_refused;
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  return PostMessageW(wnd, msg, wparam, lparam);
}

// The worker's answer meets a full queue: it is posted again until it goes, and the dialog comes
// back with it.
TEST_F(PasswordDialogs, RefusedAnswerIsPostedAgain) {
  WriteString(kAsciiVectorForm);
  g_posts_to_refuse = 3;
  g_posts_refused = 0;
  SetDigestPost(RefusingPost);
  EXPECT_TRUE(Verify([&] {
    HWND dlg = OpenVerify();
    ASSERT_NE(dlg, nullptr);
    const std::wstring said = TryPassword(dlg, L"wrong");
    if (said.empty()) PostMessageW(owner_, WM_CLOSE, 0, 0);  // stuck busy: only its owner ends it
    ASSERT_WEQ(said, L"Verify Password: Incorrect password!");
    EXPECT_EQ(g_posts_refused, 3);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, IDOK)));
    EXPECT_WEQ(TryPassword(dlg, L"passwordPASSWORDpassword"), L"");
  }));
  SetDigestPost(nullptr);
}

TEST_F(PasswordDialogs, FailedStoreIsReportedNotCalledSet) {
  // A non-volatile key cannot be created below a volatile one: the write of the password fails.
  HKEY parent;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\ORVANE", 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &parent, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(parent);
  HKEY probe;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\ORVANE\\Probe", 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &probe,
                      nullptr) == ERROR_SUCCESS) {
    RegCloseKey(probe);
    GTEST_SKIP() << "this registry lets a non-volatile key live below a volatile one";
  }

  Set([&] {
    HWND dlg = testkit::WaitDialog(kSetCaption, owner_);
    ASSERT_NE(dlg, nullptr);
    std::wstring said = SetFields(dlg, L"abc", L"abc");
    EXPECT_NE(said.find(L"could not be stored"), std::wstring::npos) << Narrow(said);
    EXPECT_EQ(said.find(L"パスワードを設定しました"), std::wstring::npos);
    EXPECT_TRUE(IsWindowVisible(dlg));
    testkit::PostPress(dlg, IDCANCEL);
  });
  EXPECT_FALSE(ReadValue().exists);
}
