// Files written whole: a writer killed at any moment leaves one complete
// version of the file, never a truncated or mixed one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/file_replace.h"

using namespace belvarin;
namespace fs = std::filesystem;

namespace {

std::string contentOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool oneWholeVersion(const std::string& text, const std::vector<std::string>& versions) {
  return std::find(versions.begin(), versions.end(), text) != versions.end();
}

// Whether process `pid` has a file of `folder` open other than `target`: the
// new content being staged (named, or unnamed and shown as deleted).
bool staging(pid_t pid, const fs::path& folder, const fs::path& target) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string open = fs::read_symlink(e.path(), ec).string();
    if (!ec && open.rfind(folder.string() + "/", 0) == 0 && open != target.string()) return true;
  }
  return false;
}

}  // namespace

TEST(FileReplace, AWriterKilledAtAnyMomentLeavesOneWholeVersion) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const fs::path folder = dir.path().toStdString();
  const fs::path target = folder / "export.json";
  // The old file and the versions the writer alternates between, of unequal
  // lengths so that a new one written over an old one in place would show.
  const std::vector<std::string> versions = {std::string(1 << 20, 'A'), std::string(8 << 20, 'B'),
                                             std::string(3 << 20, 'C')};
  ASSERT_FALSE(replace_file(target, QByteArrayView(versions[0].data(), versions[0].size())));

  std::mt19937 random(7);
  int killedMidWrite = 0;
  for (int round = 0; round < 12; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (std::size_t i = 1;; i = i % 2 + 1) replace_file(target, QByteArrayView(versions[i].data(), versions[i].size()));
    }
    // Wait until the child is writing, let it go on a little, and kill it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!staging(child, folder, target) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30'000));
    killedMidWrite += staging(child, folder, target);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string now = contentOf(target);
    ASSERT_TRUE(oneWholeVersion(now, versions)) << "round " << round << ": " << now.size() << " bytes";
    // A staged file that had a name stays behind; it is never the target.
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path() != target) fs::remove(e.path());
  }
  EXPECT_GT(killedMidWrite, 0) << "no kill landed during a write";
}

TEST(FileReplace, KeepsPermissionsAndLeavesTheTargetOnFailure) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const fs::path folder = dir.path().toStdString();
  const fs::path target = folder / "settings.json";
  ASSERT_FALSE(replace_file(target, "old"));
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_FALSE(replace_file(target, "new"));
  EXPECT_EQ(contentOf(target), "new");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // No file can be created in a missing folder: an error, and nothing appears.
  const auto failed = replace_file(folder / "missing" / "x.json", "data");
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->text.empty());
  EXPECT_FALSE(fs::exists(folder / "missing"));
  EXPECT_EQ(contentOf(target), "new");
}

// The replacement never goes through a link: a link named as the target is
// replaced by the new file (its target, existing or not, stays as it was), and
// a link among the folders on the way makes the write fail before anything
// is created.
TEST(FileReplace, NeverFollowsALink) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const fs::path folder = dir.path().toStdString();
  const fs::path elsewhere = folder / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "kept.txt") << "kept";
  fs::create_symlink(elsewhere / "kept.txt", folder / "to-existing");
  fs::create_symlink(elsewhere / "not-yet.txt", folder / "dangling");
  fs::create_directory_symlink(elsewhere, folder / "folder-link");

  for (const char* name : {"to-existing", "dangling"}) {
    ASSERT_FALSE(replace_file(folder / name, "new")) << name;
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder / name))) << name;
    EXPECT_EQ(contentOf(folder / name), "new") << name;
  }
  EXPECT_EQ(contentOf(elsewhere / "kept.txt"), "kept");
  EXPECT_FALSE(fs::exists(elsewhere / "not-yet.txt"));

  const auto failed = replace_file(folder / "folder-link" / "through.txt", "new");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text, "is a symbolic link");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(elsewhere), {}), std::vector<fs::path>{elsewhere / "kept.txt"});
}
