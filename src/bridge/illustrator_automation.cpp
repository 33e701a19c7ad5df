#include "illustrator_automation.h"

namespace pliantora::bridge {

Result<std::unique_ptr<platform::ChildProcess>> IllustratorAutomation::start(platform::ChildSpec spec) const {
  spec.program = program;
  return platform::ChildProcess::start(spec);
}

const IllustratorAutomation& IllustratorAutomation::system() {
  static const IllustratorAutomation automation;
  return automation;
}

}  // namespace pliantora::bridge
