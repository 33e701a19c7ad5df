// The shipped program always shows real dialogs.
#include "dialog_provider.h"

namespace pliantora::host {
std::unique_ptr<DialogProvider> make_dialog_provider() { return make_qt_dialogs(); }
}  // namespace pliantora::host
