#pragma once

#include "library/boot_image.h"

namespace tarnbeck::testing {

// Imported Windows 11 media with two editions, Home (index 1) and Pro (index 6, x64), as the
// boot scripts see it.
inline BootImage windows_11() {
  BootImage media;
  media.image_id = media.media_id = "win11-24h2";
  media.image_type = ImageType::windows_media;
  media.name = "Windows 11 24H2";
  media.editions = {{1, "Windows 11 Home", "", "", "", ""}, {6, "Windows 11 Pro", "", "x64", "", ""}};
  return media;
}

}  // namespace tarnbeck::testing
