// What the operator does to a running server, written once for the window that serves, the
// window that is the service's console and the service's end of the console pipe: clear or read
// a login, the log destination, the options, "Save Settings Now", the administrator password
// and the stop. LocalOperator (local_operator.h) carries the commands out on the engine;
// ConsoleLink (console_link.h) sends them to the service. No call waits: an answer comes as a
// call of the asker's OperatorAnswers on the window's thread, within the call when it is known
// at once, otherwise later (a derived digest, the service's answer). One command is out at a
// time; another meanwhile is answered ERROR_BUSY.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

namespace orvane {
struct ClientRecord;
struct Settings;
}  // namespace orvane

enum class OperatorCommand {
  kClearLogin,
  kReadLogin,
  kWriteOptions,
  kSaveSettings,
  kCheckPassword,
  kSetPassword,
  kStop,
};

struct OperatorAnswer {
  OperatorCommand command = OperatorCommand::kStop;
  // 0 or a system error code: ERROR_INVALID_PASSWORD for a wrong password, ERROR_INVALID_DATA
  // for a stored value that cannot be read, ERROR_BUSY while another command is out,
  // ERROR_PIPE_NOT_CONNECTED when the service went before it answered.
  DWORD error = ERROR_SUCCESS;
  // kClearLogin: the clear's result code (0 or RESULT_NO_CLIENT) instead of an error.
  // kReadLogin: the login's index, and its record, valid during the call; null when it has gone.
  std::uint32_t index = 0;
  const orvane::ClientRecord* login = nullptr;
  // The asker's own number, as given with the command (the service's console).
  std::uint64_t asker = 0;
};

class OperatorAnswers {
 public:
  virtual ~OperatorAnswers() = default;
  virtual void OnOperatorAnswer(const OperatorAnswer& answer) = 0;
  // Whether `asker` still waits for a command held back (a check after wrong passwords): one
  // that has gone has it dropped, unmade.
  virtual bool StillAsking(std::uint64_t /*asker*/) const { return true; }
};

// Where one command's answer goes.
struct AnswerTo {
  OperatorAnswers* sink = nullptr;
  std::uint64_t asker = 0;
};

// The administrator password's part, which the password dialogs use on their own.
class PasswordKeeper {
 public:
  virtual ~PasswordKeeper() = default;
  // An empty text asks whether a password is needed (0: none is set). A typed text is checked:
  // 0 or ERROR_INVALID_PASSWORD; after wrong ones the check is held back first.
  virtual void CheckPassword(std::u16string_view typed, AnswerTo to) = 0;
  // After a passed check: the new password, empty to remove it.
  virtual void SetPassword(std::u16string_view typed, AnswerTo to) = 0;
  // The sink goes: no answer of a command out is delivered to it any more.
  virtual void Forget(OperatorAnswers* sink) = 0;
  // The registry key whose default value holds the password, as a box names it.
  virtual const wchar_t* KeyName() const = 0;
};

// The key of each role: the Windows user's own for the window, the machine's for the service.
constexpr wchar_t kUserPasswordKeyName[] = L"HKEY_CURRENT_USER\\Software\\ORVANE\\Security";
constexpr wchar_t kServicePasswordKeyName[] = L"HKEY_LOCAL_MACHINE\\Software\\ORVANE\\Security";

class OperatorInterface : public PasswordKeeper {
 public:
  // A command is out: the window's operator commands wait for its answer.
  virtual bool busy() const = 0;
  // The login that a row of the user list shows, from the row's item data; false for none.
  virtual bool LoginOfRow(std::int32_t item, std::uint32_t& index, std::uint64_t& serial) const = 0;
  // Clears the login at `index` if it is still the one of `serial`; its line says how it went.
  virtual void ClearLogin(std::uint32_t index, std::uint64_t serial, AnswerTo to) = 0;
  // The access information of the login at `index` if it is still the one of `serial`.
  virtual void ReadLogin(std::uint32_t index, std::uint64_t serial, AnswerTo to) = 0;
  // One of the four log destinations (kLogToNone...kLogToBoth).
  virtual void SetLogDestination(std::int32_t destination) = 0;
  // The options dialog's values (LogHistory and BoxPort): written, then in force; `settings`
  // of the asking window holds them once the answer is 0.
  virtual void WriteOptions(const orvane::Settings& chosen, AnswerTo to) = 0;
  // "Save Settings Now": the keys of the server's scope; a console also its window's own.
  virtual void SaveSettings(AnswerTo to) = 0;
  // How many users are logged in now, as the stop asks before it goes.
  virtual int UsersWorking() const = 0;
  // The stop's question, and the stop itself once the operator said yes.
  virtual const wchar_t* StopQuestion() const = 0;
  virtual void Stop(AnswerTo to) = 0;
};
