#pragma once

// Every key of config.json that has a built-in default, in the order config.default.json lists
// them. Each row gives the key, how it is read and its default; the typed accessors of Settings,
// the Setting enumeration and the defaults object are all generated from this one table.
//
// Kinds: text (any value as text), whole (a whole number), port (0..65535), flag (truthiness),
// folder (a path; relative ones resolve under the install root), list (a JSON array as stored).
#define TARNBECK_SETTINGS(X)                                         \
  X(name, text, "Tarnbeck")                                          \
  X(server_ip, text, "auto")                                         \
  X(http_port, port, 8080)                                           \
  X(tftp_port, port, 69)                                             \
  X(proxy_dhcp_port, port, 67)                                       \
  X(proxy_dhcp_binl_port, port, 4011)                                \
  X(enable_http, flag, true)                                         \
  X(enable_tftp, flag, true)                                         \
  X(enable_proxy_dhcp, flag, true)                                   \
  X(open_dashboard, flag, true)                                      \
  X(boot_file_uefi_x64, text, "ipxeboot/x86_64-sb/ipxe-shim.efi")    \
  X(boot_file_uefi_arm64, text, "ipxeboot/arm64-sb/ipxe-shim.efi")   \
  X(supported_architectures, list, JsonObject::array({0, 7, 9, 11})) \
  X(tftp_root, folder, "data/tftp")                                  \
  X(http_root, folder, "data/http")                                  \
  X(windows_media_root, folder, "data/windows")                      \
  X(smb_share_name, text, "Tarnbeck$")                               \
  X(smb_username, text, "TarnbeckBoot")                              \
  X(smb_password, text, "auto")                                      \
  X(smb_drive_letter, text, "Z")                                     \
  X(iso_inbox, folder, "data/iso-inbox")                             \
  X(auto_import_isos, flag, true)                                    \
  X(iso_scan_interval_seconds, whole, 60)                            \
  X(profiles_root, folder, "data/profiles")                          \
  X(drivers_root, folder, "data/drivers")                            \
  X(app_bundles_root, folder, "data/http/packages")                  \
  X(deployment_reports_root, folder, "data/deployments")             \
  X(report_token, text, "")                                          \
  X(default_locale, text, "en-GB")                                   \
  X(default_input_locale, text, "0809:00000809")                     \
  X(default_timezone, text, "GMT Standard Time")                     \
  X(suite_name, text, "Halcrest Suite")                              \
  X(halcrest_sync_interval_seconds, whole, 20)

// Keys that config.json may hold but the defaults table does not list: the boot-file download
// addresses (the iPXE package, wimboot for x64 and ARM64, the BIOS boot program) and the
// certificate authorities trusted for them, and on Linux the Samba
// configuration file that carries the media share (the system's when unset). Absent, null or
// blank values read as unset.
#define TARNBECK_OPTIONAL_SETTINGS(X) \
  X(boot_package_url)                 \
  X(wimboot_url)                      \
  X(wimboot_arm64_url)                \
  X(bios_boot_program_url)            \
  X(download_ca_file)                 \
  X(samba_config_file)
