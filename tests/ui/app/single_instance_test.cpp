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
  Start(const std::string& lock, const std::string& socket, const char* mode,
        const std::string& dataHome, const QStringList& wrapper = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", QString::fromStdString(dataHome));  // never the user's own
    process_.setProcessEnvironment(env);
    QStringList args = wrapper;
    args << CORV_INSTANCE_PROBE << QString::fromStdString(lock) << QString::fromStdString(socket)
         << mode;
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

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ::chmod(dir_.path().c_str(), 0755); }
  std::string lock() const { return dir_.File("instance.lock"); }
  std::string socket() const { return dir_.File("instance.sock"); }
  std::string temporaryMedia() const { return dir_.File("CorvFileRecovery/ScanLog/tmp.avi"); }
  std::unique_ptr<Start> Run(const char* mode) {
    return std::make_unique<Start>(lock(), socket(), mode, dir_.path());
  }
  ScratchDir dir_;
};

TEST_F(SingleInstanceTest, SecondStartShowsTheFirstWindowAndEndsWithoutOneOfItsOwn) {
  ASSERT_EQ(RunCommand("mkdir -p " + dir_.File("CorvFileRecovery/ScanLog") + " && touch " +
                       temporaryMedia()), 0);
  auto first = Run("ready");
  ASSERT_TRUE(first->WaitFor("first")) << first->said();

  auto second = Run("ready");
  EXPECT_EQ(second->Finish(), 0);
  EXPECT_EQ(second->said().find("first"), std::string::npos) << "no window of its own";
  EXPECT_EQ(second->said().find("box"), std::string::npos) << second->said();
  EXPECT_TRUE(first->WaitFor("raised")) << "the minimised window is shown normal: "
                                        << first->said();
  EXPECT_EQ(::access(temporaryMedia().c_str(), F_OK), 0) << "a second start shuts nothing down";

  // A termination request ends the first through its ordinary shut-down.
  first->Terminate();
  EXPECT_EQ(first->Finish(), 0);
  EXPECT_NE(first->said().find("ended"), std::string::npos) << first->said();
  EXPECT_NE(::access(temporaryMedia().c_str(), F_OK), 0) << "tmp.avi is deleted at shut-down";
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

  Start other(lock(), socket(), "ready", dir_.path(),
              {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  EXPECT_EQ(other.Finish(), 0) << other.said();
  EXPECT_NE(other.said().find("box"), std::string::npos) << "the lock is seen across users, "
                                                            "the socket is not theirs: "
                                                         << other.said();
  EXPECT_FALSE(first->WaitFor("raised", 500)) << first->said();
}

// Where the guard cannot be made (no folder, a lock name that is no plain file), the program
// runs as the only instance, as when a mutex cannot be created; nothing waits on a FIFO.
TEST_F(SingleInstanceTest, UnusableLockPlaceRunsWithoutGuard) {
  ASSERT_EQ(::mkfifo(dir_.File("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink(dir_.File("elsewhere").c_str(), dir_.File("link").c_str()), 0);
  for (const std::string& path :
       {dir_.File("missing/instance.lock"), dir_.File("fifo"), dir_.File("link"), std::string()}) {
    SCOPED_TRACE(path);
    CSingleInstance instance({path, socket()});
    EXPECT_EQ(instance.Claim(), InstanceRole::kFirst);
    EXPECT_FALSE(instance.HoldsLock());
  }
  struct stat st {};
  EXPECT_NE(::lstat(dir_.File("elsewhere").c_str(), &st), 0) << "a link is never followed";
}

TEST_F(SingleInstanceTest, LockFileIsReadableByEveryUserWhateverTheUmask) {
  const mode_t old = ::umask(077);
  {
    CSingleInstance instance({lock(), ""});
    EXPECT_EQ(instance.Claim(), InstanceRole::kFirst);
    EXPECT_TRUE(instance.HoldsLock());
    CSingleInstance again({lock(), ""});
    EXPECT_EQ(again.Claim(), InstanceRole::kOtherRunning) << "held, and nobody to ask";
  }
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(lock().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace

namespace {
// One lock for the whole machine, the socket in a folder only this user can enter.
TEST(InstancePlacesTest, LockIsMachineWideAndSocketPrivate) {
  const InstancePlaces places = DefaultInstancePlaces();
  struct stat st {};
  if (::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode)) {
    EXPECT_EQ(places.lockPath.rfind("/run/lock/", 0), 0u) << places.lockPath;
  }
  ASSERT_FALSE(places.serverPath.empty());
  const std::string folder = places.serverPath.substr(0, places.serverPath.rfind('/'));
  ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 077, 0u) << folder;
}
}  // namespace
