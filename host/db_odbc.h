// The ODBC calls of the host's database, apart from the platform layer's
// Windows types (the ODBC headers define their own of the same names).
#pragma once
#include <optional>
#include <string>
#include <vector>

struct OdbcLink;  // one environment and connection

typedef std::vector<std::optional<std::string>> OdbcRow;

// Connects by an ODBC connection string; *dbms gets the database's product
// name. On failure nullptr and the driver's text.
OdbcLink* OdbcConnect(const std::string& connection, std::string* dbms, std::string* error);
void OdbcDisconnect(OdbcLink* link);
// True when the driver knows the connection is gone (the server stopped or
// the link broke); a new connection is needed.
bool OdbcConnectionDead(OdbcLink* link);
// Runs one statement as it stands. names and rows (either may be nullptr)
// get the result's column names and every row, each value as text (nullopt
// for NULL). False with the driver's text.
bool OdbcRun(OdbcLink* link, const std::string& sql, std::vector<std::string>* names, std::vector<OdbcRow>* rows,
             std::string* error);
