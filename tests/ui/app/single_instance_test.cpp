#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <memory>
#include <string>

#include "test_support.h"
#include "ui/app/single_instance.h"

namespace {

// One start of the probe program.
class Start {
 public:
  Start(const InstancePlaces& places, const char* mode, const std::string& dataHome,
        const QStringList& wrapper = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", QString::fromStdString(dataHome));  // never the user's own
    process_.setProcessEnvironment(env);
    QStringList args = wrapper;
    args << CORV_INSTANCE_PROBE;
    for (const std::string* place : {&places.lockPath, &places.rootLockPath, &places.serverPath})
      args << QString::fromStdString(*place);
    if (!places.userLockPath.empty()) args << QString::fromStdString(places.userLockPath);
    args << mode;
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(args.takeFirst(), args);
    EXPECT_TRUE(process_.waitForStarted(10000));
  }
  ~Start() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
  Start(const Start&) = delete;
  Start& operator=(const Start&) = delete;

  // Waits until the program said `line` (true) or ended / timed out without it.
  bool WaitFor(const std::string& line, int ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
      while (process_.canReadLine()) {
        const std::string got = process_.readLine().trimmed().toStdString();
        said_ += got + "\n";
        if (got == line) return true;
      }
      if (process_.state() == QProcess::NotRunning && !process_.canReadLine()) {
        said_ += process_.readAll().toStdString();
        return said_.find(line + "\n") != std::string::npos;
      }
      process_.waitForReadyRead(100);
    }
    return false;
  }
  // The exit code once it ended by itself; -1 when it had to be killed.
  int Finish(int ms = 20000) {
    if (!process_.waitForFinished(ms)) return -1;
    said_ += process_.readAll().toStdString();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  void Kill() {
    process_.kill();
    process_.waitForFinished(10000);
  }
  void Terminate() { process_.terminate(); }
  const std::string& said() const { return said_; }

 private:
  QProcess process_;
  std::string said_;
};

// The scratch folder stands in for /run (root's, 0755) and its "lock" for /run/lock, where
// every user can make files.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir_.path().c_str(), 0755);
    ASSERT_EQ(::mkdir(dir_.File("lock").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir_.File("lock").c_str(), 01777), 0);
  }
  std::string lock() const { return dir_.File("lock/instance.lock"); }
  std::string rootLock() const { return dir_.File("instance.lock"); }
  std::string socket() const { return dir_.File("instance.sock"); }
  InstancePlaces places() const { return {lock(), rootLock(), socket(), ""}; }
  // The media preview file that the started program names (its run's own, in its ScanLog).
  static std::string TemporaryMedia(const std::string& said) {
    const size_t at = said.find("media ");
    return at == std::string::npos ? std::string() : said.substr(at + 6, said.find('\n', at) - at - 6);
  }
  std::unique_ptr<Start> Run(const char* mode) {
    return std::make_unique<Start>(places(), mode, dir_.path());
  }
  ScratchDir dir_;
};

const QStringList kAsNobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};

// Another user's process that holds a flock on a file (made by it when missing) until it is
// ended.
class LockHolder {
 public:
  LockHolder(const std::string& path, const char* kind) {
    process_.start(kAsNobody.first(), kAsNobody.mid(1) + QStringList{
        "flock", kind, "-n", QString::fromStdString(path), "sh", "-c", "echo held; exec cat"});
  }
  ~LockHolder() {
    process_.kill();
    process_.waitForFinished(10000);
  }
  bool Holds() {
    while (!process_.canReadLine() && process_.waitForReadyRead(20000)) {
    }
    return process_.readLine().trimmed() == "held";
  }

 private:
  QProcess process_;
};

TEST_F(SingleInstanceTest, SecondStartShowsTheFirstWindowAndEndsWithoutOneOfItsOwn) {
  auto first = Run("ready");
  ASSERT_TRUE(first->WaitFor("first")) << first->said();
  // A media preview of the first, left for its player.
  const std::string media = TemporaryMedia(first->said());
  ASSERT_EQ(media.rfind(dir_.File("CorvFileRecovery/ScanLog/"), 0), 0u) << first->said();
  ASSERT_EQ(RunCommand("mkdir -p '" + media.substr(0, media.rfind('/')) + "' && touch '" + media + "'"), 0);

  auto second = Run("ready");
  EXPECT_EQ(second->Finish(), 0);
  EXPECT_EQ(second->said().find("first"), std::string::npos) << "no window of its own";
  EXPECT_EQ(second->said().find("box"), std::string::npos) << second->said();
  EXPECT_TRUE(first->WaitFor("raised")) << "the minimised window is shown normal: "
                                        << first->said();
  EXPECT_EQ(::access(media.c_str(), F_OK), 0) << "a second start shuts nothing down";

  // A termination request ends the first through its ordinary shut-down.
  first->Terminate();
  EXPECT_EQ(first->Finish(), 0);
  EXPECT_NE(first->said().find("ended"), std::string::npos) << first->said();
  EXPECT_NE(::access(media.c_str(), F_OK), 0) << "tmp.avi is deleted at shut-down";
  EXPECT_NE(::access(media.substr(0, media.rfind('/')).c_str(), F_OK), 0) << "and its run's folder";
}

// Two copies that share a data folder (each with its own instance places, as root and a user
// through sudo have): neither replaces nor deletes the other's media preview.
TEST_F(SingleInstanceTest, TwoCopiesSharingADataFolderKeepTheirMediaPreviewsApart) {
  ASSERT_EQ(::mkdir(dir_.File("other").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir_.File("other").c_str(), 01777), 0);
  const InstancePlaces otherPlaces{dir_.File("other/instance.lock"), dir_.File("other.lock"),
                                   dir_.File("other.sock"), ""};
  auto first = Run("ready");
  auto other = std::make_unique<Start>(otherPlaces, "ready", dir_.path());
  ASSERT_TRUE(first->WaitFor("first")) << first->said();
  ASSERT_TRUE(other->WaitFor("first")) << other->said();
  const std::string mine = TemporaryMedia(first->said()), theirs = TemporaryMedia(other->said());
  for (const std::string& media : {mine, theirs}) {
    ASSERT_EQ(media.rfind(dir_.File("CorvFileRecovery/ScanLog/"), 0), 0u) << media;
    ASSERT_EQ(RunCommand("mkdir -p '" + media.substr(0, media.rfind('/')) + "' && touch '" + media + "'"), 0);
  }
  EXPECT_NE(mine, theirs);

  first->Terminate();
  EXPECT_EQ(first->Finish(), 0);
  EXPECT_NE(::access(mine.c_str(), F_OK), 0) << "its own is deleted at shut-down";
  EXPECT_EQ(::access(theirs.c_str(), F_OK), 0) << "the other copy's stays for its player";
  other->Terminate();
  EXPECT_EQ(other->Finish(), 0);
  EXPECT_NE(::access(theirs.c_str(), F_OK), 0);
}

TEST_F(SingleInstanceTest, SecondStartWhileTheFirstIsStartingShowsTheRunningBox) {
  auto first = Run("starting");
  ASSERT_TRUE(first->WaitFor("starting")) << first->said();

  auto second = Run("ready");
  EXPECT_EQ(second->Finish(), 0);
  EXPECT_NE(second->said().find("box"), std::string::npos) << second->said();
  EXPECT_EQ(second->said().find("first"), std::string::npos) << second->said();
}

TEST_F(SingleInstanceTest, KilledInstanceLeavesNeitherLockNorSocketInTheWay) {
  {
    auto first = Run("ready");
    ASSERT_TRUE(first->WaitFor("first")) << first->said();
    first->Kill();  // SIGKILL: nothing of ours runs; the kernel lets go of the lock
  }
  auto next = Run("ready");
  ASSERT_TRUE(next->WaitFor("first")) << "the lock was released: " << next->said();

  // Its server replaced the dead one's socket, so it is found by the start after it.
  auto third = Run("ready");
  EXPECT_EQ(third->Finish(), 0);
  EXPECT_TRUE(next->WaitFor("raised")) << next->said();
}

TEST_F(SingleInstanceTest, AnotherUsersInstanceCannotBeAskedAndShowsTheRunningBox) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  auto first = Run("ready");
  ASSERT_TRUE(first->WaitFor("first")) << first->said();

  Start other(places(), "ready", dir_.path(), kAsNobody);
  EXPECT_EQ(other.Finish(), 0) << other.said();
  EXPECT_NE(other.said().find("box"), std::string::npos) << "the lock is seen across users, "
                                                            "the socket is not theirs: "
                                                         << other.said();
  EXPECT_FALSE(first->WaitFor("raised", 500)) << first->said();
}

// The racing user's starts: its own private runtime folder holds its socket and its lock.
class UserStartsTest : public SingleInstanceTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
    SingleInstanceTest::SetUp();
    ASSERT_EQ(::mkdir(dir_.File("user-run").c_str(), 0700), 0);
    ASSERT_EQ(::chown(dir_.File("user-run").c_str(), 65534, 65534), 0);
  }
  InstancePlaces UserPlaces(const std::string& sharedLock) const {
    return {sharedLock, rootLock(), dir_.File("user-run/instance.sock"),
            dir_.File("user-run/instance.lock")};
  }
  std::unique_ptr<Start> RunAsUser(const std::string& sharedLock) {
    return std::make_unique<Start>(UserPlaces(sharedLock), "ready", dir_.path(), kAsNobody);
  }
};

// A third user planted something else than a file under the shared lock's name: a user's
// second start still finds its first one and root's instance is still seen; only whether
// another user's instance runs cannot be told, and that is said. Where the shared lock's
// folder is missing, nothing is said.
TEST_F(UserStartsTest, WhateverLiesUnderTheSharedNameARunningInstanceIsFound) {
  const struct {
    const char* what;
    const char* plant;  // the shell command that plants it
    bool unsure;
  } cases[] = {
      {"a link", "ln -s ../instance.lock lock/instance.lock", true},
      {"a FIFO", "mkfifo lock/instance.lock", true},
      {"no lock folder", "rmdir lock", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(RunCommand("cd " + dir_.path() + " && rm -f lock/instance.lock && " + c.plant +
                         " && { [ ! -e lock ] || chown -h 65533:65533 lock/instance.lock; }"), 0);
    const std::string shared = lock();
    const bool unsure = c.unsure;
    {
      auto first = RunAsUser(shared);
      ASSERT_TRUE(first->WaitFor("first")) << first->said();
      EXPECT_EQ(first->said().find("unsure") != std::string::npos, unsure) << first->said();
      auto second = RunAsUser(shared);
      EXPECT_EQ(second->Finish(), 0);
      EXPECT_EQ(second->said().find("first"), std::string::npos) << "no second window: "
                                                                 << second->said();
      EXPECT_TRUE(first->WaitFor("raised")) << first->said();
    }
    auto root = Run("ready");
    ASSERT_TRUE(root->WaitFor("first")) << root->said();
    EXPECT_EQ(root->said().find("unsure"), std::string::npos) << "root decides by its own lock";
    auto user = RunAsUser(shared);
    EXPECT_EQ(user->Finish(), 0);
    EXPECT_NE(user->said().find("box"), std::string::npos) << "root's instance is seen: "
                                                           << user->said();
    EXPECT_EQ(user->said().find("first"), std::string::npos) << user->said();
  }
}

// A lock that only looks like root's (not root's file, or in a folder others can write) is
// held by another user: it tells a user's start nothing.
TEST_F(UserStartsTest, ALockThatIsNotRootsDoesNotStandForRootsInstance) {
  ASSERT_EQ(RunCommand("touch " + rootLock() + " && chown 65534:65534 " + rootLock()), 0);
  const std::string inShared = dir_.File("lock/root.lock");
  ASSERT_EQ(RunCommand("touch " + inShared + " && chmod 0644 " + inShared), 0);
  for (const std::string& path : {rootLock(), inShared}) {
    SCOPED_TRACE(path);
    LockHolder holder(path, "-s");
    ASSERT_TRUE(holder.Holds());
    InstancePlaces places = UserPlaces(lock());
    places.rootLockPath = path;
    Start user(places, "ready", dir_.path(), kAsNobody);
    EXPECT_TRUE(user.WaitFor("first")) << user.said();
  }
}

// Where the guard cannot be made (no folder, a lock name that is no plain file), the program
// runs as the only instance, as when a mutex cannot be created; nothing waits on a FIFO.
TEST_F(SingleInstanceTest, UnusableLockPlaceRunsWithoutGuard) {
  ASSERT_EQ(::mkfifo(dir_.File("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink(dir_.File("elsewhere").c_str(), dir_.File("link").c_str()), 0);
  for (const std::string& path :
       {dir_.File("missing/instance.lock"), dir_.File("fifo"), dir_.File("link"), std::string()}) {
    SCOPED_TRACE(path);
    CSingleInstance instance({path, path, socket(), ""});
    EXPECT_EQ(instance.Claim(), InstanceRole::kFirst);
    EXPECT_FALSE(instance.HoldsLock());
  }
  struct stat st {};
  EXPECT_NE(::lstat(dir_.File("elsewhere").c_str(), &st), 0) << "a link is never followed";
}

// The shared lock is readable by every user whatever the umask, so that their starts see it
// held; root's own is readable by root alone.
TEST_F(SingleInstanceTest, LockFileIsReadableByEveryUserWhateverTheUmask) {
  const mode_t old = ::umask(077);
  {
    CSingleInstance instance({lock(), rootLock(), "", ""});
    EXPECT_EQ(instance.Claim(), InstanceRole::kFirst);
    EXPECT_TRUE(instance.HoldsLock());
    EXPECT_EQ(instance.HoldsSharedLock(), ::geteuid() == 0);
    CSingleInstance again({lock(), rootLock(), "", ""});
    EXPECT_EQ(again.Claim(), InstanceRole::kOtherRunning) << "held, and nobody to ask";
  }
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(lock().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  if (::geteuid() == 0) {
    ASSERT_EQ(::stat(rootLock().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// Whatever another user does with the shared lock file (makes it first, holds a lock on it),
// root's start is the first instance, and a second root start still finds it.
TEST_F(SingleInstanceTest, AnotherUsersLockFileDecidesNothingForRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  const struct {
    const char* what;
    bool rootMadeTheFile;
    const char* kind;
  } cases[] = {{"made first and held by the user", false, "-x"},
               {"root's file, read-locked by the user", true, "-s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(lock().c_str());
    if (c.rootMadeTheFile) CSingleInstance({lock(), "", "", ""}).Claim();
    LockHolder squatter(lock(), c.kind);
    ASSERT_TRUE(squatter.Holds());
    struct stat st {};
    ASSERT_EQ(::stat(lock().c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, c.rootMadeTheFile ? 0u : 65534u);

    auto first = Run("ready");
    ASSERT_TRUE(first->WaitFor("first")) << first->said();
    auto second = Run("ready");
    EXPECT_EQ(second->Finish(), 0);
    EXPECT_EQ(second->said().find("first"), std::string::npos) << second->said();
    EXPECT_TRUE(first->WaitFor("raised")) << "one instance per machine: " << first->said();
  }
}

// Root's lock only counts in a folder that root owns and nobody else can write; elsewhere root
// runs without a guard and makes nothing there.
TEST_F(SingleInstanceTest, RootLockInAFolderOthersCanWriteIsNoGuard) {
  if (::geteuid() != 0) GTEST_SKIP() << "root's own lock is for root";
  ASSERT_EQ(RunCommand("mkdir " + dir_.File("nobodys") + " && chown 65534:65534 " +
                       dir_.File("nobodys")), 0);
  for (const std::string& folder : {dir_.File("lock"), dir_.File("nobodys")}) {
    SCOPED_TRACE(folder);
    const std::string path = folder + "/root.lock";
    CSingleInstance instance({"", path, "", ""});
    EXPECT_EQ(instance.Claim(), InstanceRole::kFirst);
    EXPECT_FALSE(instance.HoldsLock());
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "nothing made there";
  }
}

}  // namespace

namespace {
// One lock for the whole machine, root's own where only root can write, the socket and the
// user's own lock in a folder only this user can enter.
TEST(InstancePlacesTest, LockIsMachineWideAndSocketPrivate) {
  const InstancePlaces places = DefaultInstancePlaces();
  struct stat st {};
  if (::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode)) {
    EXPECT_EQ(places.lockPath.rfind("/run/lock/", 0), 0u) << places.lockPath;
  }
  if (::stat("/run", &st) == 0 && S_ISDIR(st.st_mode)) {
    EXPECT_EQ(places.rootLockPath.rfind("/run/", 0), 0u) << places.rootLockPath;
  }
  ASSERT_EQ(::stat(places.rootLockPath.substr(0, places.rootLockPath.rfind('/')).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "root's lock lies where only root can write";
  EXPECT_EQ(st.st_mode & 022, 0u);
  ASSERT_FALSE(places.serverPath.empty());
  const std::string folder = places.serverPath.substr(0, places.serverPath.rfind('/'));
  ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 077, 0u) << folder;
  EXPECT_EQ(places.userLockPath.substr(0, places.userLockPath.rfind('/')), folder)
      << "the user's own lock lies beside its socket";
}
}  // namespace
