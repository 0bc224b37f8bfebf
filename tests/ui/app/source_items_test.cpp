#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>
#include <QTimer>
#include <set>
#include <string>
#include <vector>

#include "engine/devices/device_list.h"
#include "engine/ext/fast_ext_recovery.h"
#include "platform/disk_registry.h"
#include "test_support.h"
#include "ui/sources/source_items.h"
#include "ui/sources/source_refresher.h"

namespace {

// 64 MiB disks with two partitions and a gap after each (four sources).
constexpr uint64_t kDiskBytes = 131072ull * 512;
constexpr char kTwoPartitions[] =
    "label: dos\\nstart=2048, size=20480, type=83\\nstart=40960, size=20480, type=83\\n";

class SourceItemsTest : public ::testing::Test {
 protected:
  std::string MakeDisk(const std::string& name, const std::string& script = kTwoPartitions) {
    const std::string path = dir_.File(name);
    std::string out;
    EXPECT_EQ(RunCommand("truncate -s " + std::to_string(kDiskBytes) + " " + path + " && printf '" +
                             script + "' | sfdisk -q " + path + " 2>&1",
                         &out),
              0)
        << out;
    return path;
  }
  void Plug(int32_t index, const std::string& path) {
    ASSERT_EQ(DiskRegistry::Instance().RegisterImage(index, path, 512), 0);
  }

  // The sources of one disk, in list order.
  static std::vector<SourceItem*> SourcesOf(const SourceItems& items, uint32_t disk) {
    for (const SourceDisk& d : items.Disks()) {
      if (d.diskNumber == disk) return d.sources;
    }
    return {};
  }

  OnlyRegisteredDisks registry_;
  ScratchDir dir_;
};

// A found file's drive-letter field leads back to its own source: a key is never a letter or a
// running number, and stays with the source while running numbers move under it.
TEST_F(SourceItemsTest, EngineKeysStayWithTheirSourceWhenNumbersMove) {
  Plug(0, MakeDisk("d0.img"));
  Plug(2, MakeDisk("d2.img"));
  SourceItems items;
  items.Refresh(SourceRefreshKind::kFullBuild);
  ASSERT_EQ(SourcesOf(items, 2).size(), 4u);
  SourceItem* scanned = SourcesOf(items, 2)[0];
  const uint16_t numberBefore = scanned->record->driveLetter;
  const uint16_t key = scanned->engineKey;
  auto engine = std::make_unique<CFastExtRecovery>();
  IFileRecoveryParse* engineSeen = engine.get();
  scanned->engine = std::move(engine);

  Plug(1, MakeDisk("d1.img"));  // numbers behind disk 1 move up by four
  const SourceRefreshResult result = items.Refresh(SourceRefreshKind::kDevicesChanged);
  EXPECT_TRUE(result.changed);
  ASSERT_EQ(SourcesOf(items, 1).size(), 4u);
  EXPECT_EQ(SourcesOf(items, 2)[0], scanned) << "the source and its engine survive";
  EXPECT_NE(scanned->record->driveLetter, numberBefore) << "its facts are renewed";
  EXPECT_EQ(SourcesOf(items, 1)[0]->record->driveLetter, numberBefore)
      << "a newcomer now carries the old number (the collision a letter key would have)";

  EXPECT_EQ(items.FindEngineByDriveLetter(key), engineSeen);
  EXPECT_EQ(items.FindEngineByDriveLetter(numberBefore), nullptr) << "a number is no key";
  std::set<uint16_t> keys;
  for (const auto& item : items.Items()) {
    EXPECT_GT(item->engineKey, 'z');
    EXPECT_TRUE(keys.insert(item->engineKey).second) << "keys are unique";
  }

  // Images: 1001, 1002, and the same file twice is two sources.
  const std::string image = dir_.File("image.img");
  ASSERT_EQ(RunCommand("truncate -s 1M " + image), 0);
  SourceItem* a = items.AddImage(image);
  SourceItem* b = items.AddImage(image);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->imageId(), 1001);
  EXPECT_EQ(b->imageId(), 1002);
  EXPECT_EQ(items.Images().size(), 2u);

  // No removable disk among them: the page opens on the first disk's first source.
  EXPECT_EQ(PreferredSelection(items, true), SourcesOf(items, 0)[0]);
  items.Clear();
  items.AddImage(image);
  EXPECT_EQ(PreferredSelection(items, true), items.Images()[0]);
  EXPECT_EQ(PreferredSelection(items, false), nullptr) << "hidden image rows are not chosen";
}

// A disk taken out and another put in under the same number is a new disk: its sources are new
// and inherit nothing.
TEST_F(SourceItemsTest, SwappedDiskUnderTheSameNumberGetsNewSources) {
  Plug(0, MakeDisk("first.img"));
  SourceItems items;
  items.Refresh(SourceRefreshKind::kFullBuild);
  SourceItem* old = SourcesOf(items, 0)[0];
  old->engine = std::make_unique<CFastExtRecovery>();
  const uint16_t oldKey = old->engineKey;
  std::vector<uint16_t> removed;
  items.onRemoving = [&](SourceItem& item) { removed.push_back(item.engineKey); };

  DiskRegistry::Instance().Unregister(0);
  Plug(0, MakeDisk("second.img"));  // the same layout, another disk
  items.Refresh(SourceRefreshKind::kDevicesChanged);
  ASSERT_EQ(SourcesOf(items, 0).size(), 4u);
  EXPECT_EQ(removed.size(), 4u);
  EXPECT_EQ(items.FindByKey(oldKey), nullptr);
  EXPECT_EQ(SourcesOf(items, 0)[0]->engine, nullptr);
}

// A disk that already has rows gains and loses partitions like any other: its remaining
// sources keep their engines.
TEST_F(SourceItemsTest, PartitionsOfAListedDiskComeAndGo) {
  const std::string disk = MakeDisk("disk.img");
  Plug(0, disk);
  SourceItems items;
  items.Refresh(SourceRefreshKind::kFullBuild);
  SourceItem* first = SourcesOf(items, 0)[0];
  items.Select(first);
  std::string out;
  ASSERT_EQ(RunCommand("printf 'start=81920, size=20480, type=83\\n' | sfdisk -q -a " + disk +
                           " 2>&1", &out), 0) << out;
  items.Refresh(SourceRefreshKind::kDevicesChanged);
  EXPECT_EQ(SourcesOf(items, 0).size(), 6u) << "p3 and a stretch on each side of it, in place "
                                               "of the trailing gap";
  EXPECT_EQ(SourcesOf(items, 0)[0], first);
  EXPECT_EQ(items.Selected(), first);

  ASSERT_EQ(RunCommand("sfdisk -q --delete " + disk + " 1 2>&1", &out), 0) << out;
  items.Refresh(SourceRefreshKind::kDevicesChanged);
  for (SourceItem* s : SourcesOf(items, 0)) EXPECT_NE(s, first);
  EXPECT_EQ(items.Selected(), nullptr) << "the selected source is gone";
}

// A disk whose reading fails is still listed, with the reason on each of its sources.
TEST_F(SourceItemsTest, UnreadableDiskCarriesWhy) {
  Plug(0, MakeDisk("good.img"));
  const std::string folder = dir_.File("not-a-disk");
  ASSERT_EQ(RunCommand("mkdir " + folder), 0);
  Plug(1, folder);
  SourceItems items;
  items.Refresh(SourceRefreshKind::kFullBuild);
  ASSERT_EQ(items.Disks().size(), 2u);
  EXPECT_EQ(items.Disks()[0].error, 0);
  EXPECT_NE(items.Disks()[1].error, 0);
  ASSERT_FALSE(SourcesOf(items, 1).empty());
  EXPECT_EQ(SourcesOf(items, 1)[0]->diskError, items.Disks()[1].error);
}

class SourceRefreshTest : public SourceItemsTest {
 protected:
  void SetUp() override {
    Plug(0, MakeDisk("fixed.img"));
    items_.Refresh(SourceRefreshKind::kFullBuild);
    refresher_.SetDelay(50);
    refresher_.Watch(CDeviceWatcher::Mode::kPoll, 20);
    QObject::connect(&refresher_, &CSourceRefresher::SourcesChanged,
                     [this](SourceItem*) { ++changes_; });
  }
  bool WaitForChanges(int count) {
    return QTest::qWaitFor([&] { return changes_ >= count; }, 10000);
  }

  SourceItems items_;
  CSourceRefresher refresher_{&items_};
  int changes_ = 0;
};

// Registering and unregistering an image stands for plugging a disk in and pulling it out: the
// watcher sees it, one refresh follows after the delay, the selection stays where its source
// still is, and the vanished sources go with their engines.
TEST_F(SourceRefreshTest, ArrivalAndRemovalRefreshTheSources) {
  SourceItem* kept = SourcesOf(items_, 0)[1];
  kept->engine = std::make_unique<CFastExtRecovery>();
  items_.Select(kept);

  const std::string stick = MakeDisk("stick.img");
  Plug(1, stick);
  ASSERT_TRUE(WaitForChanges(1));
  EXPECT_EQ(items_.Disks().size(), 2u);
  EXPECT_EQ(items_.Selected(), kept);
  EXPECT_NE(kept->engine, nullptr);

  SourceItem* leaving = SourcesOf(items_, 1)[0];
  leaving->engine = std::make_unique<CFastExtRecovery>();
  items_.SetLastScanItem(leaving);
  int removedWithEngine = 0;
  items_.onRemoving = [&](SourceItem& item) { removedWithEngine += item.engine != nullptr; };
  DiskRegistry::Instance().Unregister(1);
  ASSERT_TRUE(WaitForChanges(2));
  EXPECT_EQ(items_.Disks().size(), 1u);
  EXPECT_EQ(removedWithEngine, 1);
  EXPECT_EQ(items_.LastScanItem(), nullptr);
  EXPECT_EQ(items_.Selected(), kept);
  EXPECT_NE(kept->engine, nullptr);
  EXPECT_EQ(changes_, 2) << "one refresh per change";
}

// While a modal dialog runs (its worker may be using an engine) the sources stay as they are;
// the refresh follows once it has closed.
TEST_F(SourceRefreshTest, RefreshWaitsUntilTheDialogHasClosed) {
  SourceItem* inUse = SourcesOf(items_, 0)[0];
  inUse->engine = std::make_unique<CFastExtRecovery>();
  const std::string disk = MakeDisk("fixed.img");  // the same file, rewritten: p1 moves
  std::string out;

  QDialog dialog;
  bool pendingDuring = false;
  int changesDuring = -1;
  QTimer::singleShot(0, &dialog, [&] {
    ASSERT_EQ(RunCommand("printf 'label: dos\\nstart=4096, size=20480, type=83\\n' | sfdisk -q " +
                             disk + " 2>&1", &out), 0) << out;
  });
  QTimer::singleShot(800, &dialog, [&] {
    pendingDuring = refresher_.IsPending();
    changesDuring = changes_;
    EXPECT_EQ(SourcesOf(items_, 0)[0], inUse);
    dialog.done(1);
  });
  dialog.exec();
  EXPECT_TRUE(pendingDuring);
  EXPECT_EQ(changesDuring, 0);
  ASSERT_TRUE(WaitForChanges(1));
  EXPECT_NE(SourcesOf(items_, 0)[0], inUse) << "only now is the moved partition replaced";
}

}  // namespace
