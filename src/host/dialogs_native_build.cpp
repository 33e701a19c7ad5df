// The shipped program always shows real dialogs.
#include "dialog_provider.h"

namespace pliantora::host {
std::unique_ptr<DialogProvider> make_dialog_provider(std::string folder_file) {
  return make_qt_dialogs(std::move(folder_file));
}
}  // namespace pliantora::host
