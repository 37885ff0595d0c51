// A fresh directory under the system's temporary folder for one test,
// removed with everything in it when the object goes (its owner's rights
// given back first, for a test that took them away).
#ifndef QUARNEL_TESTING_TEMPDIR_H_
#define QUARNEL_TESTING_TEMPDIR_H_

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace quarnel::testdir {

class TempDir {
 public:
  TempDir() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "quarnel-test-XXXXXX");
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (path_.empty()) return;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the directory could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quarnel::testdir

#endif  // QUARNEL_TESTING_TEMPDIR_H_
