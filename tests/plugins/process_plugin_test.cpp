/*
 * Runs the probe as a child process and checks its exit status and the lines its runs leave in a
 * log. A child is needed because the commands under test replace or end the process that calls
 * them. The status 7 of the last run has to reach the child that was forked.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "test_support/temp_folder.h"

namespace {

TEST(ProcessPlugin, RestartRunsTheSameProgramAgainWithoutItsDescriptorsAndExitTakesTheCode) {
  test_support::TempFolder temp;
  const std::string log = (temp.path() / "runs.txt").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(OVREL_PROCESS_PROBE, OVREL_PROCESS_PROBE, log.c_str(), "two words", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  std::ifstream in(log);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first two words\nsecond two words closed\n");
}

TEST(ProcessPlugin, RestartRunsTheFileNowAtTheProgramsPathAfterAnUpdateMovedTheOldOneAside) {
  test_support::TempFolder temp;
  const std::string program = (temp.path() / "probe").string();
  // A copy, because the probe renames and replaces its own file.
  std::filesystem::copy_file(OVREL_PROCESS_PROBE, program);
  const std::string log = (temp.path() / "runs.txt").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(program.c_str(), program.c_str(), log.c_str(), "two words", "replace-self", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  std::ifstream in(log);
  // The second line comes from the script, so the restart went by path and did not follow the
  // renamed program.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first two words\nupdated two words\n");
}

}  // namespace
