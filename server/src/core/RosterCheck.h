#pragma once

// What `--check` says about a roster that loads: doubts that do not stop the
// start-up but that an exam office wants to see before the candidates come.

#include <string_view>
#include <vector>

#include "common/FileProblem.h"
#include "core/Roster.h"

namespace exam {

// By line; the warnings name no file: the caller knows which it read.
std::vector<FileWarning> CheckRoster(const Roster& roster);

// GB 11643: the 18th character of a mainland ID-card number from the first 17.
char IdCardCheckCharacter(std::string_view first17);

}  // namespace exam
