// Files written whole: a writer killed at any moment leaves one complete
// version of the file, never a truncated or mixed one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/file_access.h"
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

// The replacement never goes through a link named as the target: that link
// is replaced by the new file, and its target, existing or not, stays as it
// was. Links among the folders are the caller's and lead where they point (a
// configuration folder on another disk); the strict form, for a path already
// resolved and checked, refuses them.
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

  const auto refused = files::replace_whole(folder / "folder-link" / "through.txt", "new");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text, "is a symbolic link");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(elsewhere), {}), std::vector<fs::path>{elsewhere / "kept.txt"});

  ASSERT_FALSE(replace_file(folder / "folder-link" / "through.txt", "new"));
  EXPECT_EQ(contentOf(elsewhere / "through.txt"), "new");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "folder-link")));
}

// The work after a check runs on the checked path without following a link:
// a folder on the way swapped for a link to elsewhere after the path was
// resolved makes every operation fail, and nothing elsewhere is read, made,
// renamed or removed.
TEST(FileAccess, ALinkPutOnTheWayAfterTheCheckIsNotFollowed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const fs::path root = dir.path().toStdString();
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere / "sub");
  std::ofstream(elsewhere / "file.txt") << "elsewhere";
  fs::create_directories(root / "scope/folder");
  std::ofstream(root / "scope/folder/file.txt") << "inside";

  const auto checked = files::resolve_links(root / "scope/folder/file.txt");
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(checked.value(), root / "scope/folder/file.txt");
  // Between the check and the work the folder becomes a link out.
  fs::rename(root / "scope/folder", root / "scope/was-folder");
  fs::create_directory_symlink(elsewhere, root / "scope/folder");
  const fs::path folder = root / "scope/folder";

  const std::string link = "is a symbolic link";
  EXPECT_EQ(files::read_regular_file(checked.value()).error(), link);
  EXPECT_EQ(files::open_file(checked.value(), O_WRONLY | O_CREAT).error(), link);
  EXPECT_EQ(files::StagedFile::begin(checked.value()).error(), link);
  EXPECT_EQ(files::list_folder(folder / "sub").error(), link);
  EXPECT_EQ(files::list_folder(folder).error(), link);
  EXPECT_EQ(files::make_folder(folder / "made", false)->text, link);
  EXPECT_EQ(files::make_folder(folder / "made/deeper", true)->text, link);
  EXPECT_EQ(files::remove_entry(folder / "file.txt", false)->text, link);
  EXPECT_EQ(files::remove_entry(folder / "sub", true)->text, link);
  EXPECT_EQ(files::rename_entry(folder / "file.txt", root / "scope/taken.txt")->text, link);
  EXPECT_EQ(files::truncate_file(checked.value(), 0)->text, link);
  // The link itself, as the last component, is an entry like any other.
  EXPECT_TRUE(files::entry_info(folder).value().isSymlink);

  std::vector<fs::path> left;
  for (const auto& e : fs::recursive_directory_iterator(elsewhere)) left.push_back(e.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{elsewhere / "file.txt", elsewhere / "sub"}));
  EXPECT_EQ(contentOf(elsewhere / "file.txt"), "elsewhere");
}

// Resolution follows every link, a dangling one and a chain too, relative
// ones from their own folder; a loop is an error.
TEST(FileAccess, ResolvesEveryLinkOnAPath) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const fs::path root = dir.path().toStdString();
  fs::create_directories(root / "a/b");
  fs::create_symlink("../../target/new.txt", root / "a/b/relative");
  fs::create_symlink(root / "a/b/relative", root / "chain");
  fs::create_directory_symlink(root / "a", root / "folder-link");
  fs::create_symlink(root / "loop-2", root / "loop-1");
  fs::create_symlink(root / "loop-1", root / "loop-2");
  EXPECT_EQ(files::resolve_links(root / "a/b/relative").value(), root / "target/new.txt");
  EXPECT_EQ(files::resolve_links(root / "chain").value(), root / "target/new.txt");
  EXPECT_EQ(files::resolve_links(root / "folder-link/b/relative").value(), root / "target/new.txt");
  EXPECT_EQ(files::resolve_links(root / "folder-link/b/../missing/./x").value(), root / "a/missing/x");
  EXPECT_EQ(files::resolve_links(root / "loop-1/x").error(), "too many levels of symbolic links");
}
