#pragma once

#include <filesystem>
#include <string>

namespace tarnbeck {

// What one share run sets up: the folder, the share name and the account with its password.
struct ShareRequest {
  std::filesystem::path root;
  std::string share_name;
  std::string user_name;
  std::string password;
};

}  // namespace tarnbeck
