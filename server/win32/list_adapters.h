// The two list panes of the main window as the request core sees them. Rows and log lines
// are ANSI byte strings (names come from the clients in their code page); they are converted
// with the ANSI code page only here, for display through the wide list box messages.
#pragma once

#include <windows.h>

#include <string>

#include "core_interfaces.h"

// The user list: an unsorted list box whose rows carry a client index as item data.
class ListBoxUserList : public orvane::UserList {
 public:
  void Attach(HWND list) { list_ = list; }
  HWND handle() const { return list_; }

  int AppendRow(const std::string& text) override;
  void SetItemData(int row, std::uint32_t data) override;
  int DeleteRow(int row) override;

 private:
  HWND list_ = nullptr;
};

// The log monitor: a list box with the newest line at index 0.
class ListBoxLogMonitor : public orvane::LogMonitor {
 public:
  void Attach(HWND list) { list_ = list; }
  HWND handle() const { return list_; }

  int InsertTop(const std::string& line) override;
  void DeleteLine(int index) override;
  int Count() override;

 private:
  HWND list_ = nullptr;
};
