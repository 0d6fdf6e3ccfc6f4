#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json_files.h"
#include "signatures/pe_signatures.h"

namespace tarnbeck {

// The certificate authorities that decide whether a PC's firmware starts a program, told apart
// by the common names in a signature's issuer chain.
enum class SignerKind { microsoft_uefi_2011, microsoft_uefi_2023, windows_pca_2011, windows_uefi_2023, other };

SignerKind signer_kind(const Signature& signature);
// "Microsoft UEFI CA 2011", "Microsoft UEFI CA 2023", "Windows Production PCA 2011",
// "Windows UEFI CA 2023", or "other: {issuer}".
std::string signer_label(const Signature& signature);

// Who loads a file and so whose certificates judge it: the firmware (a third-party program such
// as a shim or a tool, or a Windows boot manager), or the shim with its own built-in
// certificate (iPXE, wimboot), on which the firmware's certificates have no say.
enum class JudgedAs { third_party_program, windows_boot_manager, shim_loaded };

enum class Verdict {
  ready,      // carries a 2023 signature
  only_2011,  // Microsoft 2011 signatures only
  other_ca,   // no Microsoft signature
  not_signed,
  unreadable,
  none,  // loaded by the shim: no firmware verdict
};

// The labels of the signatures that firmware checks (nested ones left out), each once, joined by
// " and "; "not signed" or "unreadable" when there are none to name.
std::string signers_in_words(const PeSignatures& signatures);

Verdict verdict_of(JudgedAs judged_as, const PeSignatures& signatures);
// The verdict as a technician reads it ("ready for 2023-only PCs", "2011 boot manager: ...");
// "" for a file the shim loads.
std::string readiness_text(JudgedAs judged_as, const PeSignatures& signatures);

// The roles of a catalog image's checked files: the boot manager that wimboot starts (from the
// boot WIM, or the one injected beside it), the newer one that Windows media may carry beside it,
// the media's own boot program for a USB stick or DVD, and an EFI utility.
inline constexpr const char* network_boot_manager_role = "network boot manager";
inline constexpr const char* network_boot_manager_ex_role = "network boot manager (EFI_EX)";
inline constexpr const char* usb_dvd_boot_role = "USB/DVD boot";
inline constexpr const char* efi_program_role = "EFI program";

// One checked file: where it is shown, what it is for, and its signatures.
struct CheckedFile {
  std::string file;  // "ipxeboot/x86_64-sb/ipxe-shim.efi", "boot.wim: Windows/Boot/EFI/bootmgfw.efi"
  std::string role;  // "boot program", "network boot manager", "USB/DVD boot", ...
  JudgedAs judged_as = JudgedAs::third_party_program;
  PeSignatures signatures;
};

// The record kept in image.json and shown in the status document: file, role, judged_as,
// state, signatures (signer, issuers, ca, nested), signers and readiness in words, and verdict.
JsonObject checked_file_json(const CheckedFile& checked);
// Reads a record back; the words are derived again from its signatures. Nothing when it is not one.
std::optional<CheckedFile> checked_file_from_json(const JsonObject& record);

const char* verdict_text(Verdict verdict);  // "ready", "2011 only", "other CA", "not signed", "unreadable", ""

// A verdict that a technician must act on before booting a Secure Boot PC: 2011 only, not
// signed or unreadable, for a file the firmware loads.
bool needs_attention(JudgedAs judged_as, const PeSignatures& signatures);

}  // namespace tarnbeck
