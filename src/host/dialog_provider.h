// Native dialogs behind an interface: the window uses Qt's; the test build can answer them from a
// file the test writes, which the page cannot reach.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace pliantora::host {

struct MessageRequest {
  std::string message, title;
  std::string kind = "info";           ///< "info", "warning" or "error"
  std::string buttons = "Ok";          ///< "Ok", "OkCancel", "YesNo", "YesNoCancel" or "Custom"
  std::string ok_label, cancel_label;  ///< for "Custom"
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileRequest {
  std::string title, default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;
};

/// Label of the button that dismissing the box (Escape, closing it) stands for.
std::string dismiss_label(const MessageRequest& request);

class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  /// Answers the label of the pressed button.
  virtual void message(QWidget* parent, const MessageRequest& request, std::function<void(std::string)> done) = 0;
  /// Absolute paths of the chosen files, or nothing when cancelled.
  virtual void open(QWidget* parent, const FileRequest& request,
                    std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void save(QWidget* parent, const FileRequest& request,
                    std::function<void(std::optional<std::string>)> done) = 0;
};

/// The workbench speaks Chinese whatever the system's language, and so do Qt's own boxes and
/// dialogs (their buttons, the file dialog's labels) once this has loaded Qt's Chinese catalogs.
/// Call it after the application object exists; gives the number of catalogs loaded.
int load_qt_translations();

/// Qt's dialogs; the file dialogs open in the folder last picked in, kept in `folder_file`.
std::unique_ptr<DialogProvider> make_qt_dialogs(std::string folder_file);
/// The provider of this build (defined once per executable).
std::unique_ptr<DialogProvider> make_dialog_provider(std::string folder_file);

/// Tells the user that the program could not start, in a box that waits for them (a program
/// started from a menu has no visible error stream). Needs the application object; defined once
/// per executable like the provider.
void show_start_failure(const std::string& text);

}  // namespace pliantora::host
