/*
 * Judges from a PE file's signatures whether Secure Boot firmware will start it, and puts the
 * result into words and JSON. Issuer names are looked up in a small table of known authorities,
 * which gives each signature a kind and a label. verdict_of weighs the kinds of the signatures
 * that are not nested, and the readiness text, the attention flag and the JSON record all build on
 * that verdict. Reading a record back restores only the signatures and who judges them; verdict
 * and words are worked out anew. The functions keep no state between calls.
 */
#include "signatures/secure_boot_readiness.h"

#include <algorithm>

namespace tarnbeck {
namespace {

// One authority, matched by its exact common name. The label is what people see and may differ:
// "Microsoft Corporation UEFI CA 2011" is shown as "Microsoft UEFI CA 2011".
struct KnownAuthority {
  const char* common_name;
  SignerKind kind;
  const char* label;
};

// An authority added with a new kind also needs a place in is_2011 or is_2023, or verdict_of
// counts its signatures as other_ca.
const KnownAuthority known_authorities[] = {
    {"Microsoft Corporation UEFI CA 2011", SignerKind::microsoft_uefi_2011, "Microsoft UEFI CA 2011"},
    {"Microsoft UEFI CA 2023", SignerKind::microsoft_uefi_2023, "Microsoft UEFI CA 2023"},
    {"Microsoft Windows Production PCA 2011", SignerKind::windows_pca_2011, "Windows Production PCA 2011"},
    {"Windows UEFI CA 2023", SignerKind::windows_uefi_2023, "Windows UEFI CA 2023"},
};

// Walks the chain from the direct issuer upwards, so the known authority nearest to the signer
// wins. The signer's own name is not compared. Returns null for an empty chain or one without a
// known name, otherwise a pointer into the static table, which stays valid.
const KnownAuthority* known_authority(const Signature& signature) {
  for (const std::string& issuer : signature.issuers)
    for (const auto& authority : known_authorities)
      if (issuer == authority.common_name) return &authority;
  return nullptr;
}

bool is_2023(SignerKind kind) {
  return kind == SignerKind::microsoft_uefi_2023 || kind == SignerKind::windows_uefi_2023;
}
bool is_2011(SignerKind kind) {
  return kind == SignerKind::microsoft_uefi_2011 || kind == SignerKind::windows_pca_2011;
}

// The pointers lead into the argument, so it must outlive the list and must not have signatures
// added or removed meanwhile.
std::vector<const Signature*> counted(const PeSignatures& signatures) {
  std::vector<const Signature*> list;
  for (const auto& signature : signatures.signatures)
    if (!signature.nested) list.push_back(&signature);
  return list;
}

// The direct issuers of the counted signatures, each once, joined by " or ".
std::string issuers_of(const PeSignatures& signatures) {
  std::vector<std::string> names;
  for (const Signature* signature : counted(signatures)) {
    // The empty check has to come first, since front() on an empty vector is undefined.
    std::string name = signature->issuers.empty() || signature->issuers.front().empty() ? "an unnamed issuer"
                                                                                        : signature->issuers.front();
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string words;
  for (std::size_t i = 0; i < names.size(); ++i) words += (i == 0 ? "" : " or ") + names[i];
  return words;
}

// These words are stored in the record and matched by judged_as_from, so changing one makes
// existing records that hold it unreadable.
const char* judged_as_text(JudgedAs judged_as) {
  switch (judged_as) {
    case JudgedAs::windows_boot_manager: return "Windows boot manager";
    case JudgedAs::shim_loaded: return "loaded by the shim";
    case JudgedAs::third_party_program: break;
  }
  return "third-party program";
}

// Tries each value against its own text, so the two directions cannot drift apart. A value added
// to the enum must be added to this list too, or its records are written but not read back.
std::optional<JudgedAs> judged_as_from(const std::string& text) {
  for (JudgedAs judged_as : {JudgedAs::third_party_program, JudgedAs::windows_boot_manager, JudgedAs::shim_loaded})
    if (text == judged_as_text(judged_as)) return judged_as;
  return std::nullopt;
}

std::optional<SignatureState> state_from(const std::string& text) {
  for (SignatureState state : {SignatureState::signed_file, SignatureState::not_signed, SignatureState::unreadable})
    if (text == signature_state_text(state)) return state;
  return std::nullopt;
}

// A missing member and one that is not a string both give "". That matches no judge and no state,
// so such a record is refused, while file, role and signer simply stay empty.
std::string string_member(const JsonObject& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

SignerKind signer_kind(const Signature& signature) {
  const KnownAuthority* authority = known_authority(signature);
  return authority ? authority->kind : SignerKind::other;
}

std::string signer_label(const Signature& signature) {
  if (const KnownAuthority* authority = known_authority(signature)) return authority->label;
  std::string issuer = signature.issuers.empty() ? "" : signature.issuers.front();
  return "other: " + (issuer.empty() ? std::string("unnamed issuer") : issuer);
}

std::string signers_in_words(const PeSignatures& signatures) {
  if (signatures.state != SignatureState::signed_file) return signature_state_text(signatures.state);
  std::vector<std::string> labels;
  for (const Signature* signature : counted(signatures)) {
    std::string label = signer_label(*signature);
    // Two signatures from one authority share a label and are named once, in the order first seen.
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
  }
  std::string words;
  for (std::size_t i = 0; i < labels.size(); ++i) words += (i == 0 ? "" : " and ") + labels[i];
  return words;
}

// The shim case comes first, so a file the shim loads gets none even when unsigned or unreadable.
// One 2023 signature is enough for ready wherever it stands, so a 2011 one is only noted until the
// loop ends. A 2011 signature beside one from another authority gives only_2011, and other_ca
// remains when neither year was found.
Verdict verdict_of(JudgedAs judged_as, const PeSignatures& signatures) {
  if (judged_as == JudgedAs::shim_loaded) return Verdict::none;
  if (signatures.state == SignatureState::not_signed) return Verdict::not_signed;
  if (signatures.state == SignatureState::unreadable) return Verdict::unreadable;
  bool has_2011 = false;
  for (const Signature* signature : counted(signatures)) {
    SignerKind kind = signer_kind(*signature);
    if (is_2023(kind)) return Verdict::ready;
    has_2011 = has_2011 || is_2011(kind);
  }
  return has_2011 ? Verdict::only_2011 : Verdict::other_ca;
}

std::string readiness_text(JudgedAs judged_as, const PeSignatures& signatures) {
  const bool boot_manager = judged_as == JudgedAs::windows_boot_manager;
  switch (verdict_of(judged_as, signatures)) {
    case Verdict::ready: return boot_manager ? "2023 boot manager" : "ready for 2023-only PCs";
    case Verdict::only_2011:
      return boot_manager ? "2011 boot manager: refused by PCs with the boot-manager revocation applied; use newer "
                            "media, or turn Secure Boot off for the install"
                          : "2011 only: refused by PCs that trust only the 2023 CA";
    case Verdict::other_ca:
      return "not signed by Microsoft: runs only on PCs whose firmware trusts " + issuers_of(signatures);
    case Verdict::not_signed: return "runs only with Secure Boot off";
    case Verdict::unreadable: return "signatures unreadable: Secure Boot PCs may refuse it";
    case Verdict::none: break;
  }
  return "";
}

const char* verdict_text(Verdict verdict) {
  switch (verdict) {
    case Verdict::ready: return "ready";
    case Verdict::only_2011: return "2011 only";
    case Verdict::other_ca: return "other CA";
    case Verdict::not_signed: return "not signed";
    case Verdict::unreadable: return "unreadable";
    case Verdict::none: break;
  }
  return "";
}

// A file signed by another authority is not flagged, nor is one the shim loads, whose verdict is
// none.
bool needs_attention(JudgedAs judged_as, const PeSignatures& signatures) {
  Verdict verdict = verdict_of(judged_as, signatures);
  return verdict == Verdict::only_2011 || verdict == Verdict::not_signed || verdict == Verdict::unreadable;
}

// Nested signatures are listed with their authority but do not affect signers, readiness or
// verdict. For nested.efi the list has two entries while signers names just the 2011 authority.
JsonObject checked_file_json(const CheckedFile& checked) {
  // Made an array explicitly, so that a file without signatures is written as [] and not null,
  // which checked_file_from_json would refuse.
  JsonObject list = JsonObject::array();
  for (const auto& signature : checked.signatures.signatures)
    list.push_back({{"signer", signature.signer},
                    {"issuers", signature.issuers},
                    {"ca", signer_label(signature)},
                    {"nested", signature.nested}});
  return {{"file", checked.file},
          {"role", checked.role},
          {"judged_as", judged_as_text(checked.judged_as)},
          {"state", signature_state_text(checked.signatures.state)},
          {"signatures", list},
          {"signers", signers_in_words(checked.signatures)},
          {"readiness", readiness_text(checked.judged_as, checked.signatures)},
          {"verdict", verdict_text(verdict_of(checked.judged_as, checked.signatures))}};
}

// One malformed signature rejects the whole record instead of being dropped, since a shorter list
// could change the verdict. The stored ca, signers, readiness and verdict are not looked at.
std::optional<CheckedFile> checked_file_from_json(const JsonObject& record) {
  if (!record.is_object()) return std::nullopt;
  std::optional<JudgedAs> judged_as = judged_as_from(string_member(record, "judged_as"));
  std::optional<SignatureState> state = state_from(string_member(record, "state"));
  auto list = record.find("signatures");
  if (!judged_as || !state || list == record.end() || !list->is_array()) return std::nullopt;
  CheckedFile checked{string_member(record, "file"), string_member(record, "role"), *judged_as, {*state, {}}};
  for (const auto& element : *list) {
    if (!element.is_object()) return std::nullopt;
    auto nested = element.find("nested");
    // The check against end() must come before the member is used. An absent or non-boolean flag
    // counts as not nested.
    Signature signature{
        string_member(element, "signer"), {}, nested != element.end() && nested->is_boolean() && nested->get<bool>()};
    auto issuers = element.find("issuers");
    if (issuers == element.end() || !issuers->is_array()) return std::nullopt;
    for (const auto& issuer : *issuers) {
      if (!issuer.is_string()) return std::nullopt;
      signature.issuers.push_back(issuer.get<std::string>());
    }
    checked.signatures.signatures.push_back(std::move(signature));
  }
  return checked;
}

}  // namespace tarnbeck
