/*
 * Turns checked boot files into the JSON lists of the status document and counts, over the boot
 * programs and the images together, those that need attention.
 */
#include "app/secure_boot_status.h"

namespace tarnbeck {

JsonObject secure_boot_status(const std::vector<CheckedFile>& boot_programs, const std::vector<BootImage>& images) {
  int attention = 0;
  // The counter is captured by reference, so every call adds to the same total.
  auto listed = [&attention](const std::vector<CheckedFile>& files) {
    JsonObject list = JsonObject::array();
    for (const auto& file : files) {
      if (needs_attention(file.judged_as, file.signatures)) ++attention;
      list.push_back(checked_file_json(file));
    }
    return list;
  };
  JsonObject image_list = JsonObject::array();
  for (const auto& image : images) {
    // A missing or non-text value becomes "", so each image entry has the member.
    auto checked = image.secure_boot.find("checked");
    image_list.push_back({{"id", image.image_id},
                          {"name", image.name},
                          {"type", image_type_text(image.image_type)},
                          {"checked", checked != image.secure_boot.end() && checked->is_string() ? *checked : ""},
                          {"files", listed(secure_boot_files(image))}});
  }
  JsonObject document;
  document["boot_programs"] = listed(boot_programs);
  document["images"] = image_list;
  // Set last, because the total is complete only once every list has been built.
  document["attention"] = attention;
  return document;
}

}  // namespace tarnbeck
