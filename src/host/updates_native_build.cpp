// The program's update settings are the compiled-in ones.
#include "plugins/plugins.h"

namespace pliantora::host {

Status apply_build_update_settings(updates::UpdaterState&) { return {}; }

}  // namespace pliantora::host
