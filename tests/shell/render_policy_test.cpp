/*
 * Table test for renders_in_software. Without a render node the result is software whatever the
 * value says. With a node, "1", "true" and "yes" choose software, while "0", "false", an empty
 * value or no value keep hardware rendering.
 */
#include "shell/render_policy.h"

#include <gtest/gtest.h>

namespace dm {
namespace {

TEST(RenderPolicy, SoftwareWithoutARenderNodeOrWhenGlIsToldSo) {
    struct Row {
        bool node;
        std::optional<std::string> software;
        bool expected;
    };
    const Row rows[] = {
        {false, std::nullopt, true}, {true, std::nullopt, false}, {true, "1", true},   {true, "true", true},
        {true, "yes", true},         {true, "0", false},          {true, "false", false}, {true, "", false},
        {false, "0", true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(renders_in_software({r.node, r.software}), r.expected) << r.node << " " << r.software.value_or("-");
}

}  // namespace
}  // namespace dm
