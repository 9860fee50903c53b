/*
 * Builds and reads the OLE DB connection strings the tool records, and turns them into ODBC
 * strings for FreeTDS and MDBTools. parseConnectionString inverts BuildConnectionString by
 * matching its fixed text exactly, and freeTdsConnectionString consumes the parsed parts, so any
 * change to the built form must be mirrored in the parser. odbcValue guards each value placed in
 * an ODBC string.
 */
#include "update/engine/connection.h"

#include <stdexcept>

#include "update/engine/text.h"

namespace halvor::update {

// There are three credential shapes. A user and password give both keys. A user with an empty
// password drops the Password key. No user selects SSPI, and any password is then dropped. Catalog
// and server are appended last in that order, which parseConnectionString relies on.
std::string BuildConnectionString(std::string_view server, std::string_view user,
                                  std::string_view password, std::string_view catalog) {
  std::string s;
  if (!user.empty() && !password.empty()) {
    s = "Provider=SQLOLEDB.1;Password=" + std::string(password) +
        ";Persist Security Info=false;User ID=" + std::string(user);
  } else if (!user.empty()) {
    s = "Provider=SQLOLEDB.1;Persist Security Info=false;User ID=" + std::string(user);
  } else {
    s = "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False";
  }
  return s + ";Initial Catalog=" + std::string(catalog) + ";Data Source=" + std::string(server);
}

// programFolder is pasted directly before Data.Db, so it must end with a separator.
std::string packageConnectionString(std::string_view programFolder) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + std::string(programFolder) +
         "Data.Db;Persist Security Info=False;Jet OLEDB:Database Password=" +
         std::string(kPackagePassword) + ";";
}

namespace {

// substr clamps to the text's length, so a text shorter than prefix compares unequal instead of
// throwing.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Strips the provider, then cuts keys off from the end. Example:
// "Provider=SQLOLEDB.1;Password=a;b;Persist Security Info=false;User ID=sa;Initial
// Catalog=Halvor;Data Source=srv" gives server srv, catalog Halvor, password a;b and user sa.
TargetConnection parseConnectionString(std::string_view text) {
  TargetConnection t;
  constexpr std::string_view kProvider = "Provider=SQLOLEDB.1;";
  constexpr std::string_view kCatalog = ";Initial Catalog=";
  constexpr std::string_view kSource = ";Data Source=";
  if (!startsWith(text, kProvider))
    throw std::invalid_argument("not a SQL Server connection string");
  std::string_view rest = text.substr(kProvider.size());
  // Data Source is the last key and Initial Catalog the one before it: take the last
  // occurrences so that earlier values may hold anything.
  size_t source = rest.rfind(kSource);
  if (source == std::string_view::npos) throw std::invalid_argument("connection string without Data Source");
  t.server = std::string(rest.substr(source + kSource.size()));
  rest = rest.substr(0, source);
  size_t catalog = rest.rfind(kCatalog);
  if (catalog == std::string_view::npos)
    throw std::invalid_argument("connection string without Initial Catalog");
  t.catalog = std::string(rest.substr(catalog + kCatalog.size()));
  rest = rest.substr(0, catalog);

  // These match BuildConnectionString's text byte for byte, including the differing False and
  // false casing. There is no leading ';' because it was consumed with the provider.
  constexpr std::string_view kIntegrated = "Integrated Security=SSPI;Persist Security Info=False";
  constexpr std::string_view kPassword = "Password=";
  constexpr std::string_view kPersistUser = ";Persist Security Info=false;User ID=";
  constexpr std::string_view kUserOnly = "Persist Security Info=false;User ID=";
  if (rest == kIntegrated) {
    t.integratedSecurity = true;
  } else if (startsWith(rest, kPassword)) {
    size_t persist = rest.find(kPersistUser);
    if (persist == std::string_view::npos) throw std::invalid_argument("connection string without User ID");
    t.password = std::string(rest.substr(kPassword.size(), persist - kPassword.size()));
    t.user = std::string(rest.substr(persist + kPersistUser.size()));
  } else if (startsWith(rest, kUserOnly)) {
    t.user = std::string(rest.substr(kUserOnly.size()));
  } else {
    throw std::invalid_argument("unrecognised credentials in the connection string");
  }
  return t;
}

// A value stays bare unless it holds ; { } = or starts or ends with a blank. Otherwise it is
// wrapped in braces with each } doubled, so a}b becomes {a}}b}. An empty value stays empty.
std::string odbcValue(std::string_view value) {
  bool plain = value.find_first_of(";{}=") == std::string_view::npos &&
               (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) return std::string(value);
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

std::string freeTdsConnectionString(const TargetConnection& target) {
  std::string server = trimmed(target.server);
  // Only the comparison copy is uppercased; the rest keeps its original case.
  if (startsWith(upperAscii(server), "TCP:")) server = server.substr(4);
  std::string port;
  if (size_t comma = server.find(','); comma != std::string::npos) {
    port = trimmed(server.substr(comma + 1));
    server = trimmed(server.substr(0, comma));
  }
  std::string host = server;
  std::string instance;
  if (size_t slash = server.find('\\'); slash != std::string::npos) {
    host = server.substr(0, slash);
    instance = server.substr(slash + 1);
  }
  if (host.empty() || host == "." || equalsNoCase(host, "(local)") || equalsNoCase(host, "localhost"))
    host = "127.0.0.1";
  std::string s = "DRIVER={FreeTDS};SERVER=" + odbcValue(instance.empty() ? host : host + "\\" + instance);
  if (!port.empty()) s += ";PORT=" + odbcValue(port);
  s += ";DATABASE=" + odbcValue(target.catalog);
  if (target.integratedSecurity) {
    s += ";Trusted_Connection=Yes";
  } else {
    s += ";UID=" + odbcValue(target.user) + ";PWD=" + odbcValue(target.password);
  }
  return s + ";TDS_Version=7.3;ClientCharset=UTF-8;";
}

// absolute resolves a relative path against the current working directory at the time of the call.
std::string jetConnectionString(const std::filesystem::path& file) {
  return "DRIVER={MDBTools};DBQ=" + odbcValue(std::filesystem::absolute(file).string()) + ";";
}

}  // namespace halvor::update
