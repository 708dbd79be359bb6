// A fresh temporary folder for one real-app test, removed afterwards unless E2E_KEEP is set.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/** Writes the whole file, making its folders first. */
inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace e2e
