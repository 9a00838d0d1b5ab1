#pragma once
// An owned directory stream (opendir, fdopendir): closed when the owner goes,
// move-only. closedir's result is ignored, as nothing was written through
// the stream. Nothing here throws.
#include <dirent.h>

#include <memory>

namespace kelvo {

struct DirClose {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};

using UniqueDir = std::unique_ptr<DIR, DirClose>;

}  // namespace kelvo
