// Where a document goes: replaced in one step over a regular file, written
// straight into a FIFO or a character device, refused over what is neither,
// and through a symbolic link only where the kernel itself would follow it.
// Every target is made in the test's own folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <iostream>

#include "os/files.h"

#include "../support/temp_dir.h"

namespace fs = std::filesystem;
using vantor::os::replaceFile;
using vantor::test_support::TempDir;

namespace {

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only the file itself is left in the folder: no temporary file.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(ReplaceFile, ARegularFileIsReplacedAndNothingIsLeftBeside) {
  TempDir dir("vantor-files-");
  const std::string path = dir.write("run.json", "old and longer than the new text");
  std::string error;
  ASSERT_TRUE(replaceFile(path, "new", error)) << error;
  EXPECT_EQ(readAll(path), "new");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"run.json"});
}

TEST(ReplaceFile, AFifoIsWrittenStraightAndStaysAFifo) {
  TempDir dir("vantor-files-");
  const std::string path = (dir.path() / "pipe").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // the reader opens first (as a consumer of the document would)
  auto reader = std::async(std::launch::async, [&] { return readAll(path); });
  std::string error;
  // the writer may come before the reader has opened its end: tried until it has
  bool ok = false;
  for (int i = 0; i < 200 && !ok; ++i) {
    ok = replaceFile(path, "document\n", error);
    if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(reader.get(), "document\n");
  EXPECT_TRUE(fs::is_fifo(path));
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"pipe"});
}

TEST(ReplaceFile, AFifoWithoutAReaderIsAnErrorAtOnce) {
  TempDir dir("vantor-files-");
  const std::string path = (dir.path() / "pipe").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string error;
  EXPECT_FALSE(replaceFile(path, "document\n", error));
  EXPECT_EQ(error, "open " + path + ": no reader on FIFO");
  EXPECT_TRUE(fs::is_fifo(path));
}

TEST(ReplaceFile, WhatIsNeitherFileNorFifoNorCharacterDeviceIsRefused) {
  TempDir dir("vantor-files-");
  const std::string folder = dir.mkdir("folder");
  const std::string socketPath = (dir.path() / "socket").string();
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  struct Case { std::string path, error; };
  std::vector<Case> cases = {{folder, folder + ": a directory, not written"},
                             {socketPath, socketPath + ": a socket, not written"}};
  const std::string block = (dir.path() / "block").string();
  if (::mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0)
    cases.push_back({block, block + ": a block device, not written"});
  else
    std::cout << "[   note   ] mknod refused here: no block device case" << std::endl;
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(replaceFile(c.path, "document", error)) << c.path;
    EXPECT_EQ(error, c.error);
  }
  ::close(s);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_socket(socketPath));
  EXPECT_EQ(namesIn(dir.path()).size(), cases.size());  // no temporary file beside them
}

TEST(ReplaceFile, ACharacterDeviceIsWrittenStraight) {
  TempDir dir("vantor-files-");
  const std::string path = (dir.path() / "null").string();
  if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "mknod refused here: " << std::strerror(errno);
  std::string error;
  EXPECT_TRUE(replaceFile(path, "document", error)) << error;
  EXPECT_TRUE(fs::is_character_file(path));
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"null"});
}

// /dev/stdout is a link to /proc/self/fd/1, which only the kernel can follow:
// the document goes into what the descriptor holds (here a pipe of ours).
TEST(ReplaceFile, AnOpenDescriptorsLinkIsWrittenStraight) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string error;
  EXPECT_TRUE(replaceFile("/proc/self/fd/" + std::to_string(fds[1]), "through the pipe", error)) << error;
  ::close(fds[1]);
  char buf[64] = {};
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "through the pipe");
}

TEST(ReplaceFile, ASymbolicLinkIsFollowedAndTheFileItNamesReplaced) {
  TempDir dir("vantor-files-");
  const std::string data = dir.mkdir("data");
  const std::string file = dir.write("data/run.json", "old");
  const fs::path link = dir.path() / "run.json";
  fs::create_symlink("data/run.json", link);
  std::string error;
  ASSERT_TRUE(replaceFile(link.string(), "new", error)) << error;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readAll(file), "new");
  EXPECT_EQ(namesIn(data), std::vector<std::string>{"run.json"});
  // a link to a file not there yet makes it
  const fs::path dangling = dir.path() / "later.json";
  fs::create_symlink("data/later.json", dangling);
  ASSERT_TRUE(replaceFile(dangling.string(), "made", error)) << error;
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(readAll(dir.path() / "data/later.json"), "made");
}

// In a shared sticky folder (as /tmp is) a link another user put there is
// not followed, as the kernel's protected_symlinks would not.
TEST(ReplaceFile, ALinkOfAnotherUserInASharedFolderIsNotFollowed) {
  TempDir dir("vantor-files-");
  const std::string shared = dir.mkdir("shared");
  ::chmod(shared.c_str(), 01777);
  const std::string victim = dir.write("victim", "keep me");
  const fs::path link = fs::path(shared) / "run.json";
  fs::create_symlink(victim, link);
  if (::lchown(link.c_str(), 4242, 4242) != 0) GTEST_SKIP() << "cannot give the link to another user here";
  if (::getuid() == 4242) GTEST_SKIP() << "the test runs as uid 4242";
  std::string error;
  EXPECT_FALSE(replaceFile(link.string(), "new", error));
  EXPECT_EQ(error, link.string() + ": a symbolic link of another user in a shared folder: not followed");
  EXPECT_EQ(readAll(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(link));
}
