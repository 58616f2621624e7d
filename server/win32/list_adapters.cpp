#include "list_adapters.h"

std::wstring AnsiToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

int ListBoxUserList::AppendRow(const std::string& text) {
  if (!list_) return orvane::kListError;
  std::wstring wide = AnsiToWide(text);
  // Unsorted list: LB_ADDSTRING appends. LB_ERR (-1) and LB_ERRSPACE (-2) pass through.
  return static_cast<int>(
      SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str())));
}

void ListBoxUserList::SetItemData(int row, std::uint32_t data) {
  if (!list_) return;
  SendMessageW(list_, LB_SETITEMDATA, static_cast<WPARAM>(row), static_cast<LPARAM>(data));
}

int ListBoxUserList::DeleteRow(int row) {
  if (!list_) return orvane::kListError;
  return static_cast<int>(SendMessageW(list_, LB_DELETESTRING, static_cast<WPARAM>(row), 0));
}

int ListBoxLogMonitor::InsertTop(const std::string& line) {
  if (!list_) return orvane::kListError;
  std::wstring wide = AnsiToWide(line);
  return static_cast<int>(
      SendMessageW(list_, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str())));
}

void ListBoxLogMonitor::DeleteLine(int index) {
  if (!list_) return;
  SendMessageW(list_, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
}

int ListBoxLogMonitor::Count() {
  if (!list_) return 0;
  return static_cast<int>(SendMessageW(list_, LB_GETCOUNT, 0, 0));
}
