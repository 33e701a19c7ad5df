// The shipped program always shows real dialogs.
#include <QMessageBox>

#include "dialog_provider.h"

namespace pliantora::host {
std::unique_ptr<DialogProvider> make_dialog_provider(std::string folder_file) {
  return make_qt_dialogs(std::move(folder_file));
}

void show_start_failure(const std::string& text) {
  QMessageBox::critical(nullptr, QStringLiteral("Pliantora"), QString::fromStdString(text));
}
}  // namespace pliantora::host
