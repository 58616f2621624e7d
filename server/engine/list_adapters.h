// The two list panes of the main window as the request core sees them. Rows and log lines
// are ANSI byte strings (names come from the clients in their code page); they are converted
// with the ANSI code page only here, for display through the wide list box messages.
#pragma once

#include <windows.h>

#include <string>

#include "core_interfaces.h"

// Told before every change of a pane's rows, so that the window can put off its drawing.
class ListChangeObserver {
 public:
  virtual ~ListChangeObserver() = default;
  virtual void BeforeChange(HWND list) = 0;
};

// The user list: an unsorted list box whose rows carry a client index as item data.
class ListBoxUserList : public orvane::UserList {
 public:
  void Attach(HWND list, ListChangeObserver* observer = nullptr) {
    list_ = list;
    observer_ = observer;
  }
  HWND handle() const { return list_; }

  int AppendRow(const std::string& text) override;
  void SetItemData(int row, std::uint32_t data) override;
  int DeleteRow(int row) override;

 private:
  void BeforeChange() {
    if (observer_ != nullptr) observer_->BeforeChange(list_);
  }
  HWND list_ = nullptr;
  ListChangeObserver* observer_ = nullptr;
};

// The log monitor: a list box with the newest line at index 0.
class ListBoxLogMonitor : public orvane::LogMonitor {
 public:
  void Attach(HWND list, ListChangeObserver* observer = nullptr) {
    list_ = list;
    observer_ = observer;
  }
  HWND handle() const { return list_; }

  int InsertTop(const std::string& line) override;
  void DeleteLine(int index) override;
  int Count() override;

 private:
  void BeforeChange() {
    if (observer_ != nullptr) observer_->BeforeChange(list_);
  }
  HWND list_ = nullptr;
  ListChangeObserver* observer_ = nullptr;
};
