// The system data phases: report formats, system settings (actions, navigation,
// deletable documents), control centre and number settings, copied from the package
// into the target.
#pragma once

#include <string>

#include "update/engine/database.h"
#include "update/engine/upgrader.h"

namespace halvor::update {

// Report option 0 skips the phase; 1 adds the formats missing in the target; 2 deletes
// every format of the target first. The bytes of each new format are bound to the
// insert directly.
//
// A table that a phase replaces (Sys_Report under option 2, Sys_Action, Sys_Navigate,
// Sys_Del) is replaced in one transaction: it keeps its old rows unless every new one
// is in.
void upgradeReports(Database& package, TargetSession& target, int reportOption);
void upgradeSystemSettings(Database& package, TargetSession& target);
void upgradeControlCentre(Database& package, TargetSession& target);
void upgradeNumberSettings(Database& package, TargetSession& target);

// Statement values: 'trimmed text' with embedded quotes doubled, and a bare number.
std::string quotedValue(const Value& v);
// An empty value gives NULL; a value that is not a number is refused (it would change
// the statement's meaning).
std::string unquotedValue(const Value& v, std::string_view column);

// Head line, then one line per value, each ending with "," and the last with ")".
std::string valuesStatement(const std::string& head, const std::vector<std::string>& values);

}  // namespace halvor::update
