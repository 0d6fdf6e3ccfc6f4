#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tarnbeck {

// Which iPXE a UEFI PC gets: iPXE with its own network drivers, or snponly, which drives the card
// through the firmware's own driver (for cards iPXE cannot drive).
enum class BootDriver { ipxe, snponly };
const char* boot_driver_name(BootDriver driver);  // "ipxe", "snponly"

struct ClientBootChoice {
  BootDriver driver = BootDriver::ipxe;
  std::string reason;
  std::string time_utc;
  bool by_technician = false;  // set with --client-boot; the engine never changes it
};

// The PCs whose boot program was chosen for them, by hardware address ("AA:BB:CC:DD:EE:FF"),
// kept in data/client-boot.json: at most `max_entries`, the oldest dropped first, the file
// written whole or not at all. The boot sessions decide and write, ProxyDHCP reads; a running
// server reads the file again when it changes, so a choice made with the command line counts
// from the next request, and each write merges with what the file holds then, so neither the
// server's nor the command's write undoes the other's.
class ClientBootChoices {
 public:
  static constexpr std::size_t max_entries = 4096;

  explicit ClientBootChoices(std::filesystem::path file);

  std::optional<ClientBootChoice> find(const std::string& mac);
  // Records the choice, or with nothing clears it (the engine decides again).
  void set(const std::string& mac, const std::optional<ClientBootChoice>& choice);
  std::size_t count(BootDriver driver);

 private:
  void reload_if_changed();
  void load();

  std::filesystem::path file_;
  std::mutex mutex_;
  std::map<std::string, ClientBootChoice> choices_;
  std::optional<std::filesystem::file_time_type> loaded_time_;
  std::uintmax_t loaded_size_ = 0;
};

// The file where the install root keeps the choices.
std::filesystem::path client_boot_choices_path();

// "aa-bb-cc-dd-ee-ff" or "AA:BB:CC:DD:EE:FF" as "AA:BB:CC:DD:EE:FF"; "" for anything else.
std::string normal_mac(const std::string& text);

}  // namespace tarnbeck
