// Test support, header only and standard C++ alone, so that the tests of any folder (the portable
// records library's included) can use it without a library: a fresh folder of the test's own
// under the system's temporary folder, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tessaron::testing {

class TempFolder {
public:
    // The folder is named "tessaron-<prefix>-<random>", so that one left behind by a crashed
    // test tells whose it is. Readable by its owner alone, like the server's home.
    explicit TempFolder(std::string_view prefix = "test") {
        namespace fs = std::filesystem;
        std::random_device random;
        const fs::path parent = fs::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            char name[17];
            const unsigned long long bits =
                (static_cast<unsigned long long>(random()) << 32) ^ random();
            for (int i = 0; i < 16; ++i) name[i] = "0123456789abcdef"[(bits >> (4 * i)) & 15];
            name[16] = '\0';
            const fs::path path = parent / ("tessaron-" + std::string(prefix) + "-" + name);
            std::error_code ec;
            if (fs::create_directory(path, ec)) {  // false when the name is taken: pick again
                fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
                m_path = path;
                return;
            }
            if (ec) throw std::runtime_error("cannot create a folder in " + parent.string());
        }
        throw std::runtime_error("cannot find a free folder name in " + parent.string());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // The path of `name` inside the folder.
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return m_path / name;
    }
    // Writes `content` (as bytes) to the file `name` inside the folder, making its folders;
    // returns the file's path.
    std::filesystem::path Write(const std::filesystem::path& name, std::string_view content) const {
        const std::filesystem::path path = m_path / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
        return path;
    }

private:
    std::filesystem::path m_path;
};

}  // namespace tessaron::testing
