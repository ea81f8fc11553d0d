#pragma once

// What `--check` says about a roster that loads: doubts that do not stop the
// start-up but that an exam office wants to see before the candidates come.

#include <string>
#include <vector>

#include "core/Roster.h"

namespace exam {

struct RosterWarning {
  int line = 0;
  std::string reason;
};

std::vector<RosterWarning> CheckRoster(const Roster& roster);

// GB 11643: the 18th character of a mainland ID-card number from the first 17.
char IdCardCheckCharacter(std::string_view first17);

}  // namespace exam
