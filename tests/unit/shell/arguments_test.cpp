// The command line: options, the two directories, every error with its exit code, the
// directory checks, the --last-dir file, and the manual page naming every option and key.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/arguments.h"
#include "shell/config.h"
#include "version.h"

namespace {

namespace fs = std::filesystem;

Arguments parse(const std::vector<std::string>& words) {
    std::vector<const char*> argv = {"qz"};
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);
    return parse_arguments(int(argv.size()) - 1, argv.data());
}

struct ParseCase {
    std::vector<std::string> words;
    ArgumentsAction action;
    int exit_code;
    std::string error;
    std::string left = "";  // expected LEFT ("" with has_left false when not given)
    std::string right = ""; // expected RIGHT
    std::string last_dir = "";
};

TEST(Arguments, ParseTable) {
    const ArgumentsAction RUN = ArgumentsAction::RUN;
    const ArgumentsAction HELP = ArgumentsAction::HELP;
    const ArgumentsAction VERSION = ArgumentsAction::VERSION;
    const ArgumentsAction FAIL = ArgumentsAction::FAIL;
    std::vector<ParseCase> cases = {
        {{}, RUN, 0, ""},
        {{"-h"}, HELP, 0, ""},
        {{"--help"}, HELP, 0, ""},
        {{"-V"}, VERSION, 0, ""},
        {{"--version"}, VERSION, 0, ""},
        // The first of --help and --version wins, and either ends the parse before a fault.
        {{"--version", "--help"}, VERSION, 0, ""},
        {{"a", "b", "--help", "--bogus"}, HELP, 0, ""},
        {{"src"}, RUN, 0, "", "src"},
        {{"src", "/backup"}, RUN, 0, "", "src", "/backup"},
        {{"--last-dir", "/tmp/f", "a"}, RUN, 0, "", "a", "", "/tmp/f"},
        {{"a", "--last-dir=/tmp/f", "b"}, RUN, 0, "", "a", "b", "/tmp/f"},
        {{"--last-dir", "one", "--last-dir", "two"}, RUN, 0, "", "", "", "two"},
        // The file name is the next word whatever it looks like.
        {{"--last-dir", "-f"}, RUN, 0, "", "", "", "-f"},
        // "--" ends the options: names beginning with "-" are directories after it.
        {{"--", "-dir"}, RUN, 0, "", "-dir"},
        {{"a", "--", "--help"}, RUN, 0, "", "a", "--help"},
        {{"--", "--", "x"}, RUN, 0, "", "--", "x"},
        // A lone "-" is a name.
        {{"-"}, RUN, 0, "", "-"},
        {{"--bogus"}, FAIL, 2, "qz: unknown option --bogus"},
        {{"-x"}, FAIL, 2, "qz: unknown option -x"},
        {{"-hV"}, FAIL, 2, "qz: unknown option -hV"},
        {{"--bogus=1"}, FAIL, 2, "qz: unknown option --bogus"},
        {{"--hel"}, FAIL, 2, "qz: unknown option --hel"},
        {{"--bogus", "--help"}, FAIL, 2, "qz: unknown option --bogus"},
        {{"-dir"}, FAIL, 2, "qz: unknown option -dir"},
        {{"--\x1b]2;x\a"}, FAIL, 2, "qz: unknown option --?]2;x?"},
        {{"--help=yes"}, FAIL, 2, "qz: option --help takes no value"},
        {{"--version="}, FAIL, 2, "qz: option --version takes no value"},
        {{"--last-dir"}, FAIL, 2, "qz: option --last-dir needs a file name"},
        {{"--last-dir="}, FAIL, 2, "qz: option --last-dir needs a file name"},
        {{"--last-dir", ""}, FAIL, 2, "qz: option --last-dir needs a file name"},
        {{"a", "b", "c"}, FAIL, 2, "qz: too many directories: c"},
        {{"--", "a", "b", "-c"}, FAIL, 2, "qz: too many directories: -c"},
    };
    for (const ParseCase& c : cases) {
        std::string words;
        for (const std::string& word : c.words)
            words += "[" + word + "]";
        SCOPED_TRACE(words);
        Arguments got = parse(c.words);
        EXPECT_EQ(got.action, c.action);
        EXPECT_EQ(got.exit_code, c.exit_code);
        EXPECT_EQ(got.error, c.error);
        if (c.action != ArgumentsAction::RUN)
            continue;
        EXPECT_EQ(got.has_left, !c.left.empty());
        EXPECT_EQ(got.left, c.left);
        EXPECT_EQ(got.has_right, !c.right.empty());
        EXPECT_EQ(got.right, c.right);
        EXPECT_EQ(got.has_last_dir, !c.last_dir.empty());
        EXPECT_EQ(got.last_dir, c.last_dir);
    }
}

// An empty directory name is a name that names nothing, not a missing argument.
TEST(Arguments, EmptyNameIsADirectoryThatCannotBeUsed) {
    Arguments got = parse({""});
    EXPECT_EQ(got.action, ArgumentsAction::RUN);
    EXPECT_TRUE(got.has_left);
    arguments_check_directories(got);
    EXPECT_EQ(got.action, ArgumentsAction::FAIL);
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.error, "qz: : No such file or directory");
}

// A scratch directory, made the working directory so that relative names are tested.
class ArgumentsFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/qz_arguments_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = fs::canonical(name);
        old_cwd = fs::current_path();
        fs::current_path(root);
    }
    void TearDown() override {
        fs::current_path(old_cwd);
        std::error_code ignored;
        fs::permissions(root / "closed", fs::perms::owner_all, ignored);
        fs::remove_all(root);
    }
    std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path root;
    fs::path old_cwd;
};

TEST_F(ArgumentsFiles, DirectoryChecks) {
    fs::create_directories(root / "src/deep");
    fs::create_directory(root / "-dash");
    std::ofstream(root / "a.txt") << "x";
    fs::create_directory_symlink(root / "src/deep", root / "link");
    struct Case {
        std::vector<std::string> words;
        int exit_code;
        std::string error;
        std::string left_host;
        std::string right_host;
    };
    std::string r = root.string();
    std::vector<Case> cases = {
        {{"src"}, 0, "", r + "/src", ""},
        {{"src/deep/..", r + "/link"}, 0, "", r + "/src", r + "/src/deep"},
        {{"--", "-dash", "."}, 0, "", r + "/-dash", r},
        {{"/nope"}, 1, "qz: /nope: No such file or directory"},
        {{"src", "/nope"}, 1, "qz: /nope: No such file or directory"},
        {{"a.txt"}, 1, "qz: a.txt: Not a directory"},
        {{"src", "a.txt/x"}, 1, "qz: a.txt/x: Not a directory"},
        {{"new\nline"}, 1, "qz: new?line: No such file or directory"},
        // A usage fault is reported before any directory is looked at.
        {{"/nope", "--bogus"}, 2, "qz: unknown option --bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0]);
        Arguments got = parse(c.words);
        arguments_check_directories(got);
        EXPECT_EQ(got.exit_code, c.exit_code);
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.action, c.exit_code == 0 ? ArgumentsAction::RUN : ArgumentsAction::FAIL);
        if (c.exit_code == 0) {
            EXPECT_EQ(got.left_host, c.left_host);
            EXPECT_EQ(got.right_host, c.right_host);
        }
    }
}

// The --last-dir file is named from the starting directory, whatever directory qz is in
// when it ends.
TEST_F(ArgumentsFiles, LastDirFileNamedFromTheStart) {
    for (const auto& [given, expected] : std::vector<std::pair<std::string, std::string>>{
             {"last", root.string() + "/last"},
             {"../x/last", root.string() + "/../x/last"},
             {"/abs/last", "/abs/last"}}) {
        Arguments got = parse({"--last-dir", given});
        arguments_check_directories(got);
        EXPECT_EQ(got.action, ArgumentsAction::RUN);
        EXPECT_EQ(got.last_dir, expected);
    }
}

// A directory that cannot be read cannot be listed: an error, checked as a normal user
// would meet it (root reads everything, so the case needs another user).
TEST_F(ArgumentsFiles, UnreadableDirectory) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root may read every directory; the end-to-end tests run this case "
                        "as another user";
    fs::create_directory(root / "closed");
    fs::permissions(root / "closed", fs::perms::owner_exec);
    Arguments got = parse({"closed"});
    arguments_check_directories(got);
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.error, "qz: closed: Permission denied");
}

TEST_F(ArgumentsFiles, LastDirReplacesTheFile) {
    // New file, relative name: made with the text, nothing else left beside it.
    EXPECT_EQ(write_last_dir("last", "/home/ann/src"), 0);
    EXPECT_EQ(read(root / "last"), "/home/ann/src\n");
    // An existing file is replaced whole, keeping its permissions.
    std::ofstream(root / "old") << "a much longer text than the new one\n";
    fs::permissions(root / "old", fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(write_last_dir((root / "old").string(), "/"), 0);
    EXPECT_EQ(read(root / "old"), "/\n");
    EXPECT_EQ(fs::status(root / "old").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    // A link stays a link: the file it names gets the text.
    std::ofstream(root / "target") << "old\n";
    fs::create_symlink(root / "target", root / "link");
    EXPECT_EQ(write_last_dir("link", "/x"), 0);
    EXPECT_EQ(read(root / "target"), "/x\n");
    EXPECT_TRUE(fs::is_symlink(root / "link"));

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"last", "link", "old", "target"}));
}

TEST_F(ArgumentsFiles, LastDirFailures) {
    fs::create_directory(root / "dir");
    std::ofstream(root / "dir/inside") << "x";
    struct Case {
        std::string file;
        int error;
    };
    std::vector<Case> cases = {
        {"missing/last", ENOENT},
        {"dir", EISDIR},
        {"dir/", EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(write_last_dir(c.file, "/x"), c.error);
    }
    // Nothing was left behind: no work file beside the directory or in it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "dir"), fs::directory_iterator()), 1);
}

TEST(Arguments, Texts) {
    EXPECT_EQ(arguments_version(), "qz " QZ_VERSION "\n");
    std::string usage = arguments_usage();
    EXPECT_TRUE(usage.starts_with("Usage: qz [OPTION]... [LEFT [RIGHT]]\n"));
    for (std::string_view option : arguments_options())
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    EXPECT_NE(usage.find("qz.ini"), std::string::npos);
    EXPECT_NE(usage.find("F10"), std::string::npos);
    EXPECT_EQ(arguments_hint(), "Try 'qz --help' for more information.\n");
}

// The manual page as the build makes it, with the roff escapes of hyphens and fonts taken
// out, so that "\fB\-\-help\fR" reads "--help".
std::string manual_text() {
    std::ifstream in(QZ_MANUAL_PAGE);
    std::stringstream raw;
    raw << in.rdbuf();
    std::string text = raw.str();
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text.compare(i, 2, "\\-") == 0) {
            out += '-';
            i++;
        } else if (text.compare(i, 2, "\\f") == 0 && i + 2 < text.size()) {
            i += 2;
        } else if (text.compare(i, 2, "\\&") == 0) {
            i++;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(Arguments, ManualNamesEveryOptionAndSetting) {
    std::string page = manual_text();
    ASSERT_FALSE(page.empty()) << QZ_MANUAL_PAGE;
    EXPECT_NE(page.find("\"qz " QZ_VERSION "\""), std::string::npos) << "the version";
    size_t options = page.find("\n.SH OPTIONS\n");
    size_t keys = page.find("\n.SH KEYS\n");
    size_t settings_at = page.find("\n.SH SETTINGS\n");
    size_t environment = page.find("\n.SH ENVIRONMENT\n");
    ASSERT_NE(options, std::string::npos);
    ASSERT_NE(keys, std::string::npos);
    ASSERT_NE(settings_at, std::string::npos);
    ASSERT_NE(environment, std::string::npos);
    std::string option_part = page.substr(options, keys - options);
    for (std::string_view option : arguments_options())
        EXPECT_NE(option_part.find(std::string(option)), std::string::npos) << option;
    // Every key of qz.ini is an entry of its own (".BI key=" or ".BR key=").
    std::string setting_part = page.substr(settings_at, environment - settings_at);
    for (std::string_view key : config_keys()) {
        std::string key_text(key);
        EXPECT_TRUE(setting_part.find("\n.BI " + key_text + "=") != std::string::npos ||
                    setting_part.find("\n.BR " + key_text + "=") != std::string::npos)
            << key_text;
    }
    for (const char* variable : {"QZ_DRIVES", "ESCDELAY", "VISUAL", "EDITOR", "SHELL",
                                 "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
        EXPECT_NE(page.find(variable, environment), std::string::npos) << variable;
    for (const char* section : {"\n.SH SYNOPSIS\n", "\n.SH FILES\n", "\n.SH EXIT STATUS\n"})
        EXPECT_NE(page.find(section), std::string::npos) << section;
}

} // namespace
