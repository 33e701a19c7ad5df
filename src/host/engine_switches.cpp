#include "engine_switches.h"

namespace pliantora::host {

std::vector<std::string> engine_switches() {
  // Without a GPU (virtual machines, remote desktops, drivers the engine refuses) the engine
  // renders through software GL, which its GPU blocklist refuses for WebGL; the 3D view needs it.
  return {"--ignore-gpu-blocklist"};
}

EngineStart engine_start(const std::string& program, const char* variable) {
  EngineStart start;
  start.arguments.push_back(program);
  if (variable) {
    std::string value = variable;
    for (const std::string& s : engine_switches()) value += (value.empty() ? "" : " ") + s;
    start.variable = std::move(value);
    return start;
  }
  start.arguments.emplace_back("--webEngineArgs");
  for (const std::string& s : engine_switches()) start.arguments.push_back(s);
  return start;
}

}  // namespace pliantora::host
