#include "netboot/tftp_server.h"

namespace tarnbeck {

struct TftpServer::Impl {};

TftpServer::TftpServer(std::string, int, const std::filesystem::path&, std::shared_ptr<StopSignal>) {}
void TftpServer::stop() {}
std::optional<std::filesystem::path> TftpServer::resolve_file(const std::string&) const { return std::nullopt; }
void TftpServer::run() { mark_ready("the TFTP server is not available yet"); }

}  // namespace tarnbeck
