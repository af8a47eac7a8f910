#pragma once
// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace vantor::test_support {

class TempDir {
 public:
  // The directory is named `prefix` followed by a random suffix.
  explicit TempDir(const std::string& prefix = "vantor-test-") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `text` to the file `name` in the directory; returns its path.
  std::string write(const std::string& name, const std::string& text) const {
    auto p = path_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  // Makes the directory `name` in the directory; returns its path.
  std::string mkdir(const std::string& name) const {
    auto p = path_ / name;
    std::filesystem::create_directory(p);
    return p.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace vantor::test_support
