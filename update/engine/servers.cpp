/*
 * Picks a connector for a server name, embedded when it maps to a folder and FreeTDS otherwise,
 * and lists a server's databases through its master database.
 */
#include "update/engine/servers.h"

#include "update/engine/connection.h"
#include "update/engine/embedded.h"
#include "update/engine/odbc_db.h"

namespace halvor::update {

std::unique_ptr<Connector> connectorFor(const std::string& server) {
  if (!embeddedServerFolder(server).empty()) return std::make_unique<EmbeddedConnector>();
  return std::make_unique<FreeTdsConnector>();
}

std::vector<std::string> serverDatabases(const std::string& server, const std::string& user,
                                         const std::string& password) {
  std::unique_ptr<Connector> connector = connectorFor(server);
  std::unique_ptr<Database> master =
      connector->open(BuildConnectionString(server, user, password, "master"));
  return listDatabases(*master);
}

}  // namespace halvor::update
