#include "list_adapters.h"

#include "win32_util.h"

using orvane::AnsiToWide;

int ListBoxUserList::AppendRow(const std::string& text) {
  if (!list_) return orvane::kListError;
  std::wstring wide = AnsiToWide(text);
  BeforeChange();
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
  BeforeChange();
  return static_cast<int>(SendMessageW(list_, LB_DELETESTRING, static_cast<WPARAM>(row), 0));
}

int ListBoxLogMonitor::InsertTop(const std::string& line) {
  if (!list_) return orvane::kListError;
  std::wstring wide = AnsiToWide(line);
  BeforeChange();
  return static_cast<int>(
      SendMessageW(list_, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str())));
}

void ListBoxLogMonitor::DeleteLine(int index) {
  if (!list_) return;
  BeforeChange();
  SendMessageW(list_, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
}

int ListBoxLogMonitor::Count() {
  if (!list_) return 0;
  return static_cast<int>(SendMessageW(list_, LB_GETCOUNT, 0, 0));
}
