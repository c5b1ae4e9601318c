// Replacing files by name. For an output the user named, what stands at the name decides how it
// is written: devices and FIFOs are written through in place, symbolic links are followed to
// the file they name, sockets and directories are refused, and a regular file is replaced
// whole. In a directory the tool fills, a link or node is replaced, never followed. Temporary
// files that a killed run left are swept.
#include "publish.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "run_program.h"

namespace {

// Runs the publishing functions against real nodes, links, FIFOs and sockets in a fresh temporary
// directory for each case. Most checks look at two things: the returned error code, and what kind
// of file stands at the name afterwards, read without following links. publish_output() is
// expected to respect what the user's name leads to, while publish_file() with replace set puts a
// regular file in its place. The last test calls the sweep directly on hand-made temporary names.
constexpr std::string_view CONTENT = "new content\n";

struct directory {
  temp_dir dir;
  // Opened from dir.path, so dir has to be declared first. The destructor body closes the
  // descriptor before the member dir is destroyed.
  int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  directory() = default;
  directory(const directory &) = delete;
  directory &operator=(const directory &) = delete;
  ~directory() { close(fd); }
  std::filesystem::path operator/(const std::string &name) const { return dir / name; }
};

mode_t kind_of(const std::filesystem::path &path) {
  // lstat reports a link as a link; stat would give the kind of its target and hide a link that
  // had been replaced.
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & S_IFMT;
}

void make_node(const std::filesystem::path &path, mode_t kind, unsigned minor) {
  // Making a device node needs privileges on Linux, so an unprivileged run fails here. The
  // assertion leaves only this helper, and the calling test carries on.
  ASSERT_EQ(mknod(path.c_str(), kind | 0666, makedev(1, minor)), 0) << std::strerror(errno);
}

TEST(Publish, WhatIsNotARegularFileIsWrittenThroughOrRefused) {
  struct node_case {
    const char *what;
    mode_t kind;
    unsigned minor;  // of a character device of major 1: 3 takes all, 7 is always full
    int error;
  };
  const node_case cases[] = {
      {.what = "a device that takes all", .kind = S_IFCHR, .minor = 3, .error = 0},
      {.what = "a device that is full", .kind = S_IFCHR, .minor = 7, .error = ENOSPC},
      {.what = "a device reached by a link", .kind = S_IFLNK, .minor = 3, .error = 0},
  };
  for (const node_case &c : cases) {
    const directory dir;
    std::string name = "node";
    make_node(dir / name, S_IFCHR, c.minor);
    // The device stays at "node" and the output name becomes the link, so the checks below see
    // both: the link still a link, the node still a device.
    if (c.kind == S_IFLNK) {
      std::filesystem::create_symlink("node", dir / "link");
      name = "link";
    }
    // For the full device the open succeeds and the write fails, so ENOSPC shows that a write
    // error reaches the caller.
    EXPECT_EQ(publish_output(dir.fd, name, CONTENT).code(), c.error) << c.what;
    EXPECT_EQ(kind_of(dir / "node"), S_IFCHR) << c.what;
    EXPECT_EQ(kind_of(dir / name), c.kind) << c.what;
    // Nothing beside it: no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.dir.path),
                            std::filesystem::directory_iterator()),
              c.kind == S_IFLNK ? 2 : 1)
        << c.what;
  }
}

TEST(Publish, AFifoIsWrittenThroughToItsReader) {
  const directory dir;
  ASSERT_EQ(mkfifo((dir / "ff").c_str(), 0600), 0);
  std::string got;
  // Opening a FIFO for writing blocks until a reader has it open, so the reader needs a thread of
  // its own.
  std::thread reader([&] { got = read_file(dir / "ff"); });
  EXPECT_EQ(publish_output(dir.fd, "ff", CONTENT).code(), 0);
  // The reader fills got from its own thread; it may be looked at only after the join.
  reader.join();
  EXPECT_EQ(got, CONTENT);
  EXPECT_EQ(kind_of(dir / "ff"), S_IFIFO);
}

TEST(Publish, SocketsAndDirectoriesAreRefusedAndKept) {
  const directory dir;
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (dir / "sock").string();
  // The socket address holds the path in a small fixed array, and the copy below includes the
  // terminating null, hence strictly less.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  std::filesystem::create_directory(dir / "sub");
  const result<> to_socket = publish_output(dir.fd, "sock", CONTENT);
  // Opening a socket by name fails with ENXIO, which write_through() turns into this code. The
  // directory below is refused earlier, by its file type, before anything is opened.
  EXPECT_EQ(to_socket.code(), NOT_A_FILE_TO_WRITE);
  EXPECT_NE(to_socket.failure().message.find("socket"), std::string::npos);
  const result<> to_directory = publish_output(dir.fd, "sub", CONTENT);
  EXPECT_EQ(to_directory.code(), EISDIR);
  EXPECT_EQ(to_directory.failure().message, std::strerror(EISDIR));
  EXPECT_EQ(kind_of(dir / "sock"), S_IFSOCK);
  EXPECT_EQ(kind_of(dir / "sub"), S_IFDIR);
  close(sock);
}

TEST(Publish, ALinkIsFollowedAndItsTargetReplacedInItsDirectory) {
  struct link_case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> links;  // name, target: the first is used
    std::string target;                                      // the file that gets the content
    bool exists;
  };
  // In the third case "real" is named by a link inside sub, so it must be looked up in sub;
  // resolved from the top directory it would create a new file beside "out".
  const link_case cases[] = {
      {.what = "relative, into a subdirectory",
       .links = {{"out", "sub/real"}},
       .target = "sub/real",
       .exists = true},
      {.what = "a chain of two, the second absolute",
       .links = {{"out", "hop"}, {"hop", "@/sub/real"}},
       .target = "sub/real",
       .exists = true},
      {.what = "relative to the link's own directory",
       .links = {{"out", "sub/hop"}, {"sub/hop", "real"}},
       .target = "sub/real",
       .exists = true},
      {.what = "to a name that does not exist yet",
       .links = {{"out", "sub/new"}},
       .target = "sub/new",
       .exists = false},
  };
  for (const link_case &c : cases) {
    const directory dir;
    std::filesystem::create_directory(dir / "sub");
    if (c.exists) {
      write_file(dir / c.target, "old");
      // Narrower than the default mode 0666, so that the permission check at the end has bits to
      // catch.
      chmod((dir / c.target).c_str(), 0640);
    }
    for (const auto &[name, target] : c.links) {
      // A leading "@" stands for the test directory, whose path is known only at run time; it
      // makes the target absolute.
      const std::string resolved =
          target.starts_with('@') ? dir.dir.path.string() + target.substr(1) : target;
      std::filesystem::create_symlink(resolved, dir / name);
    }
    ASSERT_EQ(publish_output(dir.fd, "out", CONTENT).code(), 0) << c.what;
    EXPECT_EQ(kind_of(dir / "out"), S_IFLNK) << c.what;
    EXPECT_EQ(kind_of(dir / c.target), S_IFREG) << c.what;
    EXPECT_EQ(read_file(dir / c.target), CONTENT) << c.what;
    struct stat status {};
    stat((dir / c.target).c_str(), &status);
    if (c.exists) {
      // 0777 & ~0640 is 0137, the bits the old file lacked. With a umask of 022 the new mode is
      // 0666 less 022, that is 0644, cut by 0640 to 0640, which leaves none of them.
      EXPECT_EQ(status.st_mode & 0777 & ~0640U, 0U) << c.what << ": wider than the old file";
    }
  }
}

TEST(Publish, FilesOfADirectoryTheToolFillsReplaceLinksAndNodesInsteadOfFollowingThem) {
  // A label directory, say: a link planted under a file's name is replaced, its target kept.
  const directory dir;
  write_file(dir / "secret", "keep");
  std::filesystem::create_symlink(dir / "secret", dir / "label.svg");
  ASSERT_EQ(mkfifo((dir / "fifo.svg").c_str(), 0600), 0);
  EXPECT_EQ(publish_file(dir.fd, "label.svg", CONTENT, true).code(), 0);
  // This FIFO has no reader, so a call that opened it for writing would hang here instead of
  // returning.
  EXPECT_EQ(publish_file(dir.fd, "fifo.svg", CONTENT, true).code(), 0);
  EXPECT_EQ(read_file(dir / "secret"), "keep");
  EXPECT_EQ(kind_of(dir / "label.svg"), S_IFREG);
  EXPECT_EQ(read_file(dir / "label.svg"), CONTENT);
  EXPECT_EQ(kind_of(dir / "fifo.svg"), S_IFREG);
}

TEST(Publish, ALoopOfLinksIsRefused) {
  const directory dir;
  std::filesystem::create_symlink("b", dir / "a");
  std::filesystem::create_symlink("a", dir / "b");
  // The first stat fails on the loop, so write_output() goes on to follow_links(), which reads 40
  // links and gives up when it meets one more.
  EXPECT_EQ(publish_output(dir.fd, "a", CONTENT).code(), ELOOP);
}

TEST(Publish, TheTemporaryFilesOfRunsThatAreGoneAreSwept) {
  const directory dir;
  // A process that has ended: its number is free (a child reaped here).
  const pid_t child = fork();
  if (child == 0) {
    // _exit skips the exit handlers and the flush of buffered output that the child inherited from
    // the test program.
    _exit(0);
  }
  // Until it is waited for, an ended child remains as a zombie and keeps its process number.
  waitpid(child, nullptr, 0);
  const std::string gone = ".out.bin." + std::to_string(child) + ".tmp";
  const std::string own = temporary_name("out.bin");
  const std::string live = ".out.bin.1.tmp";  // init's: still running
  // Its owner is gone too, but it belongs to another final name, so a sweep for "out.bin" must
  // leave it.
  const std::string other = ".other.bin." + std::to_string(child) + ".tmp";
  for (const std::string &name : {gone, own, live, other}) {
    write_file(dir / name, std::string(1000, 'x'));
  }
  remove_dead_temporaries(dir.fd, "out.bin");
  EXPECT_FALSE(std::filesystem::exists(dir / gone));
  EXPECT_FALSE(std::filesystem::exists(dir / own));
  EXPECT_TRUE(std::filesystem::exists(dir / live));
  EXPECT_TRUE(std::filesystem::exists(dir / other));
}

}  // namespace
