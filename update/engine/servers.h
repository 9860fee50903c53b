// Chooses how a server name is reached: a folder (or "embedded:PATH") is the embedded
// server, any other name a SQL Server through FreeTDS.
#pragma once

#include <memory>
#include <string>

#include "update/engine/database.h"

namespace halvor::update {

std::unique_ptr<Connector> connectorFor(const std::string& server);

// Opens the server's "master" database and lists its databases as the picker shows them.
std::vector<std::string> serverDatabases(const std::string& server, const std::string& user,
                                         const std::string& password);

}  // namespace halvor::update
