/*
 * Checks that the HCL unit's registry accepts paths only while the unit runs, and that stopping
 * deletes each registered file together with its .info companion and then empties the list.
 */
#include "runtime/hcl_unit.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/sys/file_status.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

using testing::TempDir;
using testing::WriteFile;

class HclUnitTest : public ::testing::Test {
  protected:
    void TearDown() override { StopHclUnit(); }
};

TEST_F(HclUnitTest, StopDeletesRegisteredFilesWithTheirInfoCompanions) {
    TempDir dir;
    for (const char* name : {"a.tmp", "a.info", "noext", "noext.info", "b.htm", "b.info", "c.tmp",
                             "c.info", "dir.x/f", "dir.x/f.info", "dir.info"}) {
        if (std::string(name).starts_with("dir.x/"))
            std::filesystem::create_directories(dir.file("dir.x"));
        WriteFile(dir.file(name), "x");
    }
    EXPECT_FALSE(AddTempFileToRegistry(dir.ufile("a.tmp")));  // not running yet
    StartHclUnit();
    // The duplicate a.tmp, the missing file and the empty path below are all accepted and kept,
    // giving seven entries.
    for (const char* name : {"a.tmp", "noext", "a.tmp", "missing.tmp", "b.htm", "dir.x/f"})
        EXPECT_TRUE(AddTempFileToRegistry(dir.ufile(name)));
    EXPECT_TRUE(AddTempFileToRegistry(u""));
    EXPECT_EQ(TempFileRegistryPaths().size(), 7u);
    StopHclUnit();
    for (const char* gone :
         {"a.tmp", "a.info", "noext", "noext.info", "b.htm", "b.info", "dir.x/f", "dir.x/f.info"})
        EXPECT_FALSE(PathExists(dir.ufile(gone))) << gone;
    // c.tmp was never registered. dir.info survives because the companion of dir.x/f is
    // dir.x/f.info: only the file's own extension is replaced.
    for (const char* kept : {"c.tmp", "c.info", "dir.info"})
        EXPECT_TRUE(FileExists(dir.ufile(kept))) << kept;
    EXPECT_TRUE(TempFileRegistryPaths().empty());
}

}  // namespace
}  // namespace tolvrek
