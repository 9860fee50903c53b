// The upgrade package's database "Data.Db": a SQLite file (the tool's own packages) or a
// Jet database (read through MDBTools), told apart by the file's header.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "update/engine/database.h"

namespace halvor::update {

inline constexpr const char* kPackageFileName = "Data.Db";

enum class PackageFormat { Sqlite, Jet, Unknown };

// Reads the first bytes of `file`; Unknown when it is missing, short or of another kind.
PackageFormat detectPackageFormat(const std::filesystem::path& file);

// Opens `folder`/Data.Db for reading. Throws DbError when the file is missing or of an
// unknown kind.
std::unique_ptr<Database> openPackage(const std::filesystem::path& folder);

// Creates an empty package in `folder`: Data.Db with every package table (and the one
// Sys_Version row) and an empty Files folder. Refuses to replace an existing Data.Db.
void createEmptyPackage(const std::filesystem::path& folder, const std::string& version,
                        const std::string& clientVersion);

// The CREATE TABLE statements of the package tables, in SQLite's SQL.
const char* packageSchemaSql();

}  // namespace halvor::update
