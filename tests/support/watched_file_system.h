// The real file system for the engine, with every file it opens, creates or
// makes temporary watched: a test counts or fails the engine's reads and
// writes through two hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "xbase/file_access.h"

namespace testing_support {

class WatchedFileSystem : public xbase::FileSystem {
 public:
  int open(const std::string& path, std::unique_ptr<xbase::File>& file) override {
    return watch(path, real().open(path, file), file);
  }
  int create(const std::string& path, xbase::CreateMode mode, std::unique_ptr<xbase::File>& file) override {
    return watch(path, real().create(path, mode, file), file);
  }
  int create_temporary(const std::string& folder, std::unique_ptr<xbase::File>& file) override {
    std::string name = temporary_name();
    return watch(std::move(name), real().create_temporary(folder, file), file);
  }
  int identify(const std::string& path, xbase::FileId& id) override { return real().identify(path, id); }

 protected:
  // Called before each read or write of the file `path`: 0 lets the call
  // go on; an error number is its result instead.
  virtual int before_read(const std::string& /*path*/) { return 0; }
  virtual int before_write(const std::string& /*path*/) { return 0; }
  // The name the hooks see for the next temporary file.
  virtual std::string temporary_name() { return "(temporary)"; }

  static xbase::FileSystem& real() { return xbase::posix_file_system(); }

 private:
  class WatchedFile : public xbase::File {
   public:
    WatchedFile(std::unique_ptr<xbase::File> inner, WatchedFileSystem& owner, std::string path)
        : inner_(std::move(inner)), owner_(owner), path_(std::move(path)) {}
    int read_at(std::uint64_t offset, std::span<unsigned char> buffer, std::size_t& got) override {
      if (const int error = owner_.before_read(path_); error != 0) return error;
      return inner_->read_at(offset, buffer, got);
    }
    int write_at(std::uint64_t offset, std::span<const unsigned char> bytes) override {
      if (const int error = owner_.before_write(path_); error != 0) return error;
      return inner_->write_at(offset, bytes);
    }
    int size(std::uint64_t& bytes) override { return inner_->size(bytes); }

   private:
    std::unique_ptr<xbase::File> inner_;
    WatchedFileSystem& owner_;
    std::string path_;
  };

  int watch(std::string path, int result, std::unique_ptr<xbase::File>& file) {
    if (result == 0) file = std::make_unique<WatchedFile>(std::move(file), *this, std::move(path));
    return result;
  }
};

}  // namespace testing_support
