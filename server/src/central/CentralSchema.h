#pragma once

// The schema `exam` of the central record, as an ordered list of migrations.
// A migration is never edited once released: a change to the schema is a
// new entry at the end. `exam-central init` applies, in one transaction,
// those above the version in exam.schema_version, as the role exam_owner.

#include <span>
#include <string_view>

namespace exam::central {

struct Migration {
  int version;
  std::string_view description;
  std::string_view sql;
};

// What init makes before any migration, every time (each statement does
// nothing when its object exists): the roles, the schema, its version table.
//   exam_owner   owns the schema, its tables and functions; no login
//   exam_centre  what every centre's login role is a member of
//   exam_reader  the authority's readers: every row, through the views
extern const std::string_view kSchemaBootstrap;

std::span<const Migration> SchemaMigrations();

}  // namespace exam::central
