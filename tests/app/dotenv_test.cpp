/*
 * Checks .env handling at two levels. Parsing, substitution and size limits run in memory: load()
 * applies a text to a map that stands for the environment and returns the map. Finding the file
 * and checking its permissions need a real working folder and environment, so TempTree builds a
 * folder tree and starts a separate probe program inside it, whose output is compared.
 */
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

// The returned map includes the values given in before, so expected results must list those too.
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
  // A malformed line ends the reading: lines before it keep their effect and lines after it are
  // not applied. The trailing L=1 in many cases shows this, since it would appear if the bad line
  // were merely skipped. A bare name ends at an underscore, so $A_y is A followed by "_y", while
  // $AB is one unset name and gives nothing.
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
  // The outer A is kept, and the substitution in B sees that value, not the 1 from the file.
  EXPECT_EQ(load("A=1\nB=$A", {{"A", "outer"}}), (Vars{{"A", "outer"}, {"B", "outer"}}));
}

// References that double earlier values line after line: without a bound,
// 40 such lines would ask for a terabyte.
TEST(Dotenv, ExpandedValuesStopAtTheirBound) {
  const std::string kib(1024, 'x');
  // A is 1 KiB, B 2 KiB ... H 128 KiB: G is exactly at the 64 KiB bound, H past it.
  std::string chain = "A=" + kib + "\n";
  // Each line doubles the letter before it, using the bare and the braced form once each.
  for (char name = 'B'; name <= 'Z'; ++name) {
    const char earlier = static_cast<char>(name - 1);
    chain += std::string(1, name) + "=$" + earlier + "${" + earlier + "}\n";
  }
  // A to Z make 26 lines, and these 14 bring the total to 40.
  for (int i = 0; i < 14; ++i) chain += "Z" + std::to_string(i) + "=$Z$Z\n";
  const Vars loaded = load(chain + "AFTER=1\n");
  // Only A to G are set. G is 1 KiB doubled six times, which is 64 KiB; H would be 128 KiB and
  // ends the reading.
  ASSERT_EQ(loaded.size(), 7u);
  EXPECT_EQ(loaded.at("G").size(), 64u * 1024);
  EXPECT_FALSE(loaded.contains("H"));
  EXPECT_FALSE(loaded.contains("AFTER"));

  // Builds G at exactly the bound, so one more byte in H is too much. Each case then expects G to
  // remain, H to be refused and I, on the following line, not to be read.
  const std::string at_bound = "A=" + kib + "\nB=$A$A\nC=$B$B\nD=$C$C\nE=$D$D\nF=$E$E\nG=$F$F\n";
  struct Case {
    const char* name;
    std::string lines;
    Vars before;
    std::string unset;  // the line past the bound, and what follows it
  };
  const std::vector<Case> cases{
      {"one byte past, braced", "H=${G}y\nI=1", {}, "H"},
      {"one byte past, quoted", "H=\"${G}y\"\nI=1", {}, "H"},
      {"one byte past, bare", "H=y$G\nI=1", {}, "H"},
      {"a literal past it", "H=" + std::string(64 * 1024 + 1, 'y') + "\nI=1", {}, "H"},
      {"an outer variable past it", "H=$OUTER\nI=1", {{"OUTER", std::string(64 * 1024 + 1, 'o')}}, "H"},
  };
  for (const auto& c : cases) {
    const Vars vars = load(at_bound + c.lines, c.before);
    EXPECT_TRUE(vars.contains("G")) << c.name;
    EXPECT_FALSE(vars.contains(c.unset)) << c.name;
    EXPECT_FALSE(vars.contains("I")) << c.name;
  }
}

TEST(Dotenv, TheFilesValuesTogetherAreBounded) {
  // Each line copies a 64 KiB value: a 5-byte line must not cost 64 KiB for ever.
  std::string lines = "A=" + std::string(64 * 1024, 'x') + "\n";
  for (int i = 0; i < 100; ++i) lines += "K" + std::to_string(i) + "=$A\n";
  const Vars vars = load(lines);
  // Only the values are added up; the keys are left out of the total.
  std::size_t total = 0;
  for (const auto& [key, value] : vars) total += value.size();
  EXPECT_EQ(vars.size(), 16u);  // A and K0 to K14: 1 MiB together
  EXPECT_EQ(total, 1024u * 1024);
  // K15 would be the seventeenth value of 64 KiB, taking the total past 1 MiB.
  EXPECT_FALSE(vars.contains("K15"));
}

TEST(Dotenv, AValueWithANulByteIsNeitherSetNorSubstituted) {
  // The environment cannot hold it; were it kept for substitutions, K=$K$K
  // would double it unseen on every line.
  std::string lines("K=a\0b\n", 6);
  for (int i = 0; i < 40; ++i) lines += "K=$K$K\n";
  lines += "L=${K}z\nM=1";
  // Unlike a malformed line, the refused one does not end the reading. K is still unset after it,
  // so K=$K$K sets it to an empty string, L becomes just "z", and M is reached.
  EXPECT_EQ(load(lines), (Vars{{"K", ""}, {"L", "z"}, {"M", "1"}}));
}

namespace {

// The process id and test name in the path keep concurrent runs apart. Construct it only inside a
// running test, because current_test_info() is null elsewhere.
struct TempTree {
  std::filesystem::path root =
      std::filesystem::temp_directory_path() /
      ("dotenv-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempTree() { std::filesystem::create_directories(root / "a/b/c"); }
  ~TempTree() { std::filesystem::remove_all(root); }

  // The cd happens in the child shell, so the test's own working folder stays put. env -u removes
  // any inherited value, which would otherwise win over the file. If the pipe cannot be opened the
  // result is empty, which differs from the probe's "<unset>".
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
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // probe starts.
  std::ofstream(tree.root / "a/.env") << "OVREL_PROBE_VAR=from-ancestor\n";
  std::filesystem::create_directory(tree.root / "a/b/.env");  // a folder named .env is passed over
  // The search starts in c and passes b to reach the file in a.
  EXPECT_EQ(tree.probe(tree.root / "a/b/c", "OVREL_PROBE_VAR"), "from-ancestor");
}

TEST(Dotenv, FileWritableByOthersIsIgnored) {
  TempTree tree;
  const auto file = tree.root / "a/.env";
  std::ofstream(file) << "OVREL_PROBE_VAR=injected\n";
  ::chmod(file.c_str(), 0664);
  // Mode 0664 lets the group write. The content is the same for both probes, so the mode alone
  // decides the outcome.
  EXPECT_EQ(tree.probe(tree.root / "a/b", "OVREL_PROBE_VAR"), "<unset>");
  ::chmod(file.c_str(), 0644);
  EXPECT_EQ(tree.probe(tree.root / "a/b", "OVREL_PROBE_VAR"), "injected");
}
