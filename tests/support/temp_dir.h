#pragma once

#include <filesystem>
#include <string>

namespace vardex::testing {

// A new empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Another directory as the process's working directory for the object's
// lifetime (settings loading looks for ./ini/ there); the previous one
// comes back when it goes.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

// A new temporary directory as the working directory for the object's
// lifetime.
class TempWorkDir {
public:
    TempWorkDir() : entered_(dir_.Path()) {}
    const std::string& Path() const { return dir_.Path(); }

private:
    TempDir dir_;
    WorkingDirectory entered_;
};

}  // namespace vardex::testing
