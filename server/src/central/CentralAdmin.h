#pragma once

// The authority's operations on the central record: bring the schema to
// this program's version, register a centre and its login role, disable
// one. Each runs in one transaction; a failure leaves nothing half done and
// comes back as the reason.

#include <string>

#include "central/PgConnection.h"

namespace exam::central {

struct InitOutcome {
  int versionBefore = 0;
  int versionAfter = 0;
};

struct NewCentre {
  std::string code;  // upper case, valid (IsValidCentreCode)
  std::string name;
  std::string region;
  std::string contact;
};

// Applies the migrations above the database's version. Two inits at once
// queue on an advisory lock; a database newer than the program is refused.
bool InitSchema(PgConnection& connection, InitOutcome& outcome, std::string& error);

// Registers the centre and creates its role (CentreRoleName), a member of
// exam_centre that may log in. A code or a role that exists is refused.
bool AddCentre(PgConnection& connection, const NewCentre& centre, std::string& error);

// Marks the centre disabled and its role NOLOGIN, then ends the role's open
// connections (terminated tells how many; -1 when this role may not signal
// them, which is not a failure: the functions and policies already refuse a
// disabled centre).
bool RevokeCentre(PgConnection& connection, const std::string& code, int& terminated, std::string& error);

}  // namespace exam::central
