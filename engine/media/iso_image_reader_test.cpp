#include "media/iso_image_reader.h"

#include <gtest/gtest.h>

#include "test_support/fake_host.h"

namespace tarnbeck {
namespace {

// A damaged image still lists thousands of records before 7-Zip gives up; only its own error
// lines reach the message, which stays short enough for one log line.
TEST(IsoImageReader, AnUnreadableImageIsReportedWithSevenZipsErrorLinesOnly) {
  std::string listing;
  for (int file = 0; file < 5000; ++file)
    listing += "Path = sources/file" + std::to_string(file) +
               ".cab\nFolder = -\nSize = 4096\nMetadata Changed = 2026-12-16 04:14:28\nCreated = \n\n";
  testing::FakeHost host(false);
  host.with_program("7zz");
  host.answer(2, listing)
      .answer(2, listing +
                     "ERROR: /isos/cut.iso : Cannot open the file as archive\n\nERRORS:\nUnexpected end of archive\n");
  IsoImageReader reader(host, "/isos/cut.iso");
  try {
    reader.files();
    ADD_FAILURE() << "a damaged image was read";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(
        std::string(e.what()),
        "7-Zip could not read the ISO /isos/cut.iso (exit code 2): ERROR: /isos/cut.iso : Cannot open the file as "
        "archive; ERRORS:; Unexpected end of archive");
  }
  const std::string many_errors(2000, 'E');
  EXPECT_EQ(seven_zip_errors(listing + many_errors), many_errors.substr(0, 500) + "…");
  EXPECT_EQ(seven_zip_errors(listing), "");
}

}  // namespace
}  // namespace tarnbeck
