// The voice mailbox's scenario of host/scenarios (a caller leaves a message,
// the owner hears it), its calls repeated, with the modules of the release
// tree: the work the host benchmarks run.
#pragma once
#include <string>
#include <vector>

#include "host/scenario.h"

// False with the reason when the scenario cannot be read.
inline bool MailboxScenario(int rounds, HostScenario* scenario, std::string* error) {
  if (!HostScenarioLoad(std::string(VAUN_SOURCE_DIR) + "/host/scenarios/answer_mailbox.json", scenario, error))
    return false;
  scenario->module_folder = VAUN_PRODUCT_DIR "/";
  std::vector<HostScenarioCall> once = scenario->calls;
  for (int i = 1; i < rounds; i++) scenario->calls.insert(scenario->calls.end(), once.begin(), once.end());
  return true;
}
