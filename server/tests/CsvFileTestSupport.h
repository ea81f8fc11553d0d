#pragma once

// What the roster's and the room plan's tests share: a table of files that
// must be refused, each with the line and the reason its error names, and a
// scratch folder for files read from disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

namespace exam::csv_test {

struct RejectedFile {
  std::string_view label;
  std::string_view bytes;
  int line;
  std::string_view reason;  // a part of the error's reason
};

// `parse` must throw `Error` (with Line() and Reason()) for every case.
template <typename Error, typename Parse>
void ExpectEachRejected(std::span<const RejectedFile> cases, Parse parse) {
  for (const auto& [label, bytes, line, reason] : cases) {
    try {
      parse(bytes);
      ADD_FAILURE() << label << ": accepted";
    } catch (const Error& error) {
      EXPECT_EQ(error.Line(), line) << label;
      EXPECT_NE(error.Reason().find(reason), std::string::npos) << label << ": " << error.Reason();
    }
  }
}

// A folder of its own per test, removed after it.
class FileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* unitTest = ::testing::UnitTest::GetInstance();
    directory = std::filesystem::temp_directory_path() /
                ("exam-csv-test-" + std::to_string(unitTest->random_seed()) + "-" +
                 unitTest->current_test_info()->test_suite_name() + "-" + unitTest->current_test_info()->name());
    std::filesystem::create_directories(directory);
  }
  void TearDown() override { std::filesystem::remove_all(directory); }

  std::filesystem::path Write(std::string_view name, std::string_view bytes) {
    const auto path = directory / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::filesystem::path directory;
};

}  // namespace exam::csv_test
