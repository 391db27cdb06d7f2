// Whole-file output for the content tools: the data goes to "<path>.tmp", which
// is renamed over the path only when every byte was written, so a failure never
// leaves a partial file. Messages name the tool.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

inline bool Tool_WriteWhole(const char* tool, const std::filesystem::path& path, const std::string& data) {
    namespace fs = std::filesystem;
    fs::path temp = path;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            std::fprintf(stderr, "%s: cannot create %s: %s\n", tool, temp.string().c_str(), std::strerror(errno));
            return false;
        }
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.flush();
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s\n", tool, temp.string().c_str());
            out.close();
            fs::remove(temp);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        std::fprintf(stderr, "%s: cannot rename %s to %s: %s\n", tool, temp.string().c_str(), path.string().c_str(), ec.message().c_str());
        fs::remove(temp, ec);
        return false;
    }
    return true;
}
