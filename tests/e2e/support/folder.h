// A fresh temporary folder for one real-app test, removed afterwards unless E2E_KEEP is set.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace e2e {

inline std::filesystem::path fresh_folder(const char* prefix) {
  std::random_device rd;
  auto p = std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(rd()));
  std::filesystem::create_directories(p);
  return p;
}

struct Folder {
  std::filesystem::path path;
  explicit Folder(const char* prefix) : path(fresh_folder(prefix)) {}
  ~Folder() {
    if (!std::getenv("E2E_KEEP")) std::filesystem::remove_all(path);
  }
};

}  // namespace e2e
