// Connection strings: the OLE DB forms the tool documents and records, and their
// translation to the ODBC drivers that reach the same databases on this machine
// (FreeTDS for SQL Server, MDBTools for the Jet package database).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace halvor::update {

inline constexpr std::string_view kPackagePassword = "5RkPulGanVorb";

// The target server's connection string, built from the values as typed.
std::string BuildConnectionString(std::string_view server, std::string_view user,
                                  std::string_view password, std::string_view catalog);

// The package database's connection string; `programFolder` ends with a separator.
std::string packageConnectionString(std::string_view programFolder);

// The parts of a target connection string.
struct TargetConnection {
  std::string server;
  std::string user;
  std::string password;
  std::string catalog;
  bool integratedSecurity = false;
};

// Reads a string made by BuildConnectionString. Values are taken by the strings' fixed
// key order, so a password or name holding ';' or '=' comes back whole. Throws
// std::invalid_argument for a string of another shape.
TargetConnection parseConnectionString(std::string_view text);

// An ODBC value, wrapped in braces when it holds characters that would end it.
std::string odbcValue(std::string_view value);

// The FreeTDS (unixODBC) connection string for a target. Server names: "." and
// "(local)" mean this machine, "host\instance" names an instance (resolved through the
// SQL Server browser), "host,port" a port; a "tcp:" prefix is dropped. Integrated
// security becomes a trusted (Kerberos) connection. Text travels as UTF-8.
std::string freeTdsConnectionString(const TargetConnection& target);

// The MDBTools (unixODBC) connection string for a Jet database file.
std::string jetConnectionString(const std::filesystem::path& file);

}  // namespace halvor::update
