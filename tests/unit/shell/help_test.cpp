// The help text F1 shows: it fits its box and names every setting qz.ini knows.
#include <gtest/gtest.h>

#include <string>

#include "shell/config.h"
#include "shell/help.h"
#include "textwin/text.h"

namespace {

TEST(Help, FitsTheBoxAndNamesEverySetting) {
    std::string all;
    for (const std::string& line : help_lines()) {
        EXPECT_LE(text_width(line), 72) << line;
        all += line + "\n";
    }
    // Each key the help names is one the settings file takes without a message.
    config_report = ConfigReport{};
    for (const char* key : {"viewer", "editor", "right", "hidden", "numlock", "help", "background",
                            "history", "mouse"}) {
        SCOPED_TRACE(key);
        EXPECT_NE(all.find(std::string("  ") + key + "="), std::string::npos);
        config_set_defaults();
        parse_config_line(std::string(key) + "=x");
        EXPECT_TRUE(config_report.messages.empty());
    }
    config_report = ConfigReport{};
    config_set_defaults();
}

} // namespace
