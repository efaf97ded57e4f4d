// A C library file closed when its owner goes out of scope, also when a stop unwinds the
// thread that holds it.
#pragma once

#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(std::FILE* pFile) const noexcept { std::fclose(pFile); }
};

using ScopedFile = std::unique_ptr<std::FILE, FileCloser>;
