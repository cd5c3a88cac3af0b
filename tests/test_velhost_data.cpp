// velhost carries its data in a header kept in host/, so that a remote host
// builds it with a compiler alone; it must agree with what the build makes
// from data/velterm.ti and the project's version.
#include <gtest/gtest.h>

#include <string>

#include "test_files.h"

TEST(VelhostData, KeptHeaderMatchesTheGeneratedOne) {
    const std::string kept = read_file(std::string(VELOR_SOURCE_DIR) + "/host/velhost_data.h");
    const std::string made = read_file(std::string(VELOR_BUILD_DIR) + "/generated/velhost_data.h");
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(kept == made) << "host/velhost_data.h is stale: run cmake --build build --target velhost_data_update";
}
