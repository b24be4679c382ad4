// Files for tests: whole-file read and write, and a temporary directory that
// is removed with everything in it.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <stdlib.h>

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string TEST_ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces earlier contents. The stream closes on return, so the bytes can be read back at once.
inline void TEST_WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Owns the directory, hence no copies: two owners would remove the same path. Check Valid() first,
// because with an empty path File("a") would name "/a" in the root.
class TEST_TempDir {
public:
    TEST_TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "update-test-XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr) {
            path_ = tmpl;
        }
    }
    ~TEST_TempDir() {
        // The overload with an error code keeps the destructor from throwing.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TEST_TempDir(const TEST_TempDir &) = delete;
    TEST_TempDir &operator=(const TEST_TempDir &) = delete;

    bool Valid() const { return !path_.empty(); }
    const std::string &Path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
