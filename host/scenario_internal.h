// What reading and running a scenario share: the fields of the host record
// and the request packet that a scenario sets, and the folders of its profile.
#pragma once
#include <string>
#include <vector>

#include "host/host_internal.h"
#include "host/scenario.h"

// Stands for the run folder in the scenario's folder texts and seed texts.
extern const char kHostRunVariable[];

// Sets the fields a scenario names in the record or the packet.
void HostScenarioApplyRecord(HostRecord* rec, const std::vector<HostScenarioField>& fields);
void HostScenarioApplyRequest(RequestPacket* packet, const std::vector<HostScenarioField>& fields);

// The profile keys of the virtual folders: relative values count from the
// scenario's folder, and the host makes the folders.
bool HostScenarioIsFolderKey(const std::string& section, const std::string& key);
