#include "app/dotenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

class FakeEnvironment : public app::Environment {
 public:
  std::map<std::string, std::string> vars;
  std::optional<std::string> get_unicode(const std::string& name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& name, const std::string& value) override { vars[name] = value; }
};

std::map<std::string, std::string> load(const std::string& text, std::map<std::string, std::string> before = {}) {
  FakeEnvironment env;
  env.vars = std::move(before);
  app::apply_dotenv(text, env);
  return env.vars;
}

using Vars = std::map<std::string, std::string>;

}  // namespace

TEST(Dotenv, LinesAndValues) {
  struct Case {
    std::string file;
    Vars expected;
  };
  const std::vector<Case> cases = {
      {"A=x\nB=$A-y", {{"A", "x"}, {"B", "x-y"}}},
      {"A=x\nB=${A}_y", {{"A", "x"}, {"B", "x_y"}}},
      {"A=x\nB=$A_y", {{"A", "x"}, {"B", "x_y"}}},
      {"A=x\nB=$AB", {{"A", "x"}, {"B", ""}}},
      {"A=x\nK=$A b", {{"A", "x"}, {"K", "x b"}}},
      {"A=x\nB=\"$A\"\nC=1", {{"A", "x"}}},  // the quote ends the name and is copied: quotes stay open
      {"A=x\nB=\"${A}\"", {{"A", "x"}, {"B", "x"}}},
      {"K='$A \\n \" x'", {{"K", "$A \\n \" x"}}},
      {"K=\"a\\nb\"", {{"K", "a\nb"}}},
      {"K=a\\qb\nL=1", {}},
      {"K=a\\ b", {{"K", "a b"}}},
      {"K=a b\nL=1", {}},
      {"K=a #note", {{"K", "a"}}},
      {"K=a#note", {{"K", "a#note"}}},
      {"K=#note\nL= # x", {{"K", ""}, {"L", ""}}},
      {"export K=v", {{"K", "v"}}},
      {"export=v", {{"export", "v"}}},
      {"exportK=v", {{"exportK", "v"}}},
      {"export K v\nL=1", {}},
      {"1K=v\nL=1", {}},
      {"K.sub=v", {{"K.sub", "v"}}},
      {"  # comment\n\n   K = v  \r\nL=w", {{"K", "v"}, {"L", "w"}}},
      {"A=1\nB=2\nC D\nE=4", {{"A", "1"}, {"B", "2"}}},
      {"K=${A\nL=1", {}},
      {"K='open\nL=1", {}},
      {"K=trailing\\", {{"K", "trailing"}}},
      {"K=\xff\xfe\nL=1", {}},
      {"K=caf\xc3\xa9", {{"K", "café"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(load(c.file), c.expected) << c.file;
}

TEST(Dotenv, ExistingValuesWinOverTheFileAndOverEarlierLines) {
  EXPECT_EQ(load("A=1\nB=$A", {{"A", "outer"}}), (Vars{{"A", "outer"}, {"B", "outer"}}));
}

namespace {

struct TempTree {
  std::filesystem::path root =
      std::filesystem::temp_directory_path() /
      ("dotenv-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempTree() { std::filesystem::create_directories(root / "a/b/c"); }
  ~TempTree() { std::filesystem::remove_all(root); }

  std::string probe(const std::filesystem::path& cwd, const std::string& var) const {
    const std::string command = "cd '" + cwd.string() + "' && env -u " + var + " " DOTENV_PROBE " " + var;
    std::array<char, 256> buffer{};
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    if (pipe) ::pclose(pipe);
    return out;
  }
};

}  // namespace

TEST(Dotenv, ProcessInANestedFolderSeesTheNearestAncestorFile) {
  TempTree tree;
  std::ofstream(tree.root / "a/.env") << "OVREL_PROBE_VAR=from-ancestor\n";
  std::filesystem::create_directory(tree.root / "a/b/.env");  // a folder named .env is passed over
  EXPECT_EQ(tree.probe(tree.root / "a/b/c", "OVREL_PROBE_VAR"), "from-ancestor");
}

TEST(Dotenv, FileWritableByOthersIsIgnored) {
  TempTree tree;
  const auto file = tree.root / "a/.env";
  std::ofstream(file) << "OVREL_PROBE_VAR=injected\n";
  ::chmod(file.c_str(), 0664);
  EXPECT_EQ(tree.probe(tree.root / "a/b", "OVREL_PROBE_VAR"), "<unset>");
  ::chmod(file.c_str(), 0644);
  EXPECT_EQ(tree.probe(tree.root / "a/b", "OVREL_PROBE_VAR"), "injected");
}
