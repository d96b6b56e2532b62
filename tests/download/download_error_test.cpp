#include "download/download_error.h"

#include <gtest/gtest.h>

#ifndef EDQUOT
// Windows has no quota code of errno's kind; its full-disk codes are tested in install_win32_test.
#define EDQUOT ENOSPC
#endif

namespace dm {
namespace {

TEST(MapIoError, NamesTheEntryAndTheCallAndKeepsFullDiskApart) {
    const auto io = map_io_error(OsError::from_call("renameat", EACCES), "bin/a.dll");
    EXPECT_EQ(io.kind, DownloadError::Kind::io);
    EXPECT_EQ(io.message, "bin/a.dll: renameat: Permission denied");

    const auto unnamed = map_io_error(std::make_error_code(std::errc::invalid_argument), "bin/a.dll");
    EXPECT_EQ(unnamed.message, "bin/a.dll: Invalid argument");

    for (const int code : {ENOSPC, EDQUOT}) {
        const auto full = map_io_error(OsError::from_call("write", code), "bin/a.dll");
        EXPECT_EQ(full.kind, DownloadError::Kind::disk_full) << code;
        EXPECT_EQ(full.message, "bin/a.dll") << code;
    }
}

}  // namespace
}  // namespace dm
