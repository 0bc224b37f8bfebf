// From a real scan of the test images to recovered files: collect by type, group, check,
// recover into the category folders; the bytes equal the originals, names from the disk never
// leave the target or change the markup of the result list, a second run never overwrites the
// first, and a gone source, an unreadable record, a full file system and an unwritable folder
// each give clear failed rows while the run goes on.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "engine/factories/engine_factories.h"
#include "fixture_images.h"
#include "image_damage.h"
#include "platform/output_file.h"
#include "platform/safe_file_name.h"
#include "recovery_campaign.h"
#include "results_fixtures.h"
#include "services/language_manager.h"
#include "test_support.h"
#include "ui/results/collect_by_type.h"
#include "ui/results/found_file_results.h"
#include "ui/results/recover_run.h"
#include "ui/controls/inline_markup.h"

namespace {

namespace fs = std::filesystem;

const CategoryTexts kTexts = {"Photo", "Audio", "Video", "Office", "Archive", "Other"};

// Without a "/" find_last_of gives npos, and npos + 1 wraps to 0, so the whole path comes back.
std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The type page with everything selected, then the search, the grouping and "check all".
RecordList CollectAndCheckAll(IFileRecoveryParse& engine, CFoundFileResults* results) {
  // The one filter serves twice: its joined masks choose what the search collects, and the filter
  // itself goes to Replace for the grouping. Using two different filters could leave collected
  // records without a matching group.
  FileTypeFilter filter;
  filter.SelectAll();
  CollectedFiles found = CollectFilesByType({&engine}, filter.JoinMasks(), nullptr, nullptr);
  EXPECT_FALSE(found.cancelled);
  // The records are moved into the results, so found.records must not be read after this.
  results->Replace(std::move(found.records), filter, kTexts);
  for (size_t c = 0; c < kFileTypeCategoryCount; ++c)
    results->SetCategoryChecked(static_cast<FileTypeCategory>(c), true);
  return results->CheckedRecords();
}

// Runs one recovery to its end. The engine is handed out only for the given drive letter, so a
// record with another letter finds no source. The observer's answer decides whether the run goes
// on; the default says yes to each report.
RecoverRunSummary Recover(const RecordList& records, const std::string& target,
                          IFileRecoveryParse* engine, uint16_t drive,
                          RecoverRunObserver observer = [](const RecoverRunProgress&) { return true; }) {
  CRecoverRun run(target, [&](uint16_t letter) { return letter == drive ? engine : nullptr; },
                  std::move(observer));
  return run.Run(records);
}

struct ScanCase {
  const char* image;
  int32_t mode;
};

// One run of the test per image and scan mode; the cases are listed at INSTANTIATE_TEST_SUITE_P
// below.
class RecoverFromImage : public ::testing::TestWithParam<ScanCase> {};

// Recovers twice into one folder. The first run is compared with the known originals, the second
// must leave the first one's files as they were.
TEST_P(RecoverFromImage, CheckedFilesComeBackByteForByteInTheirCategoryFolders) {
  const ScanCase& c = GetParam();
  REQUIRE_FIXTURE(c.image);
  ScopedDataHome home;
  ScratchDir dir;
  // The letter given here ends up in the records and must be the one passed to Recover later, or
  // no record would find its engine.
  auto engine = CreateEngineForImage(FixturePath(c.image), 'F', c.mode);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  CFoundFileResults results;
  const RecordList records = CollectAndCheckAll(*engine, &results);
  ASSERT_GE(records.size(), 5u);

  // Files whose name and size say which original they are; a deleted FAT entry without a
  // long name shows "!" for its first character.
  std::map<std::pair<std::string, uint64_t>, std::string> originals;
  // Name and size pairs that more than one original could claim. A file with such a pair cannot be
  // tied to one digest, so its bytes are not compared.
  std::set<std::pair<std::string, uint64_t>> ambiguous;
  for (const TruthEntry& t : LoadTruth(c.image)) {
    // Folders have no content to compare, and the bytes of an overwritten file are not expected
    // back.
    if (t.isDir || t.state == "overwritten") continue;
    const std::string base = BaseName(t.path);
    // Both spellings are entered: "photo.jpg" is also looked up as "!hoto.jpg". The base name must
    // not be empty, as substr(1) would throw.
    for (const std::string& name : {base, "!" + base.substr(1)}) {
      const auto key = std::make_pair(name, t.size);
      // emplace keeps the first entry and reports false for a repeated key, which marks the pair
      // as ambiguous even if the digests agree.
      if (!originals.emplace(key, t.sha256).second) ambiguous.insert(key);
    }
  }

  const std::string target = dir.File("recovered");
  ASSERT_EQ(CreateOutputFolder(target), 0);
  // As root the target is given to another user, so that the ownership check at the end can tell
  // files handed to the folder's owner from files left as root's.
  if (RunningAsRoot()) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // the user reaches the folder it owns
    ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  }
  const RecoverRunSummary first = Recover(records, target, engine.get(), 'F');
  // The results are matched to the records by index below, which needs equal lengths.
  ASSERT_EQ(first.files.size(), records.size());
  EXPECT_EQ(first.processed, records.size());
  EXPECT_FALSE(first.cancelled);
  size_t matched = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const RecoverFileResult& r = first.files[i];
    const std::string name = RecordName(records[i]);
    // The folder is checked before the lookup, so it holds for files without a known original and
    // for failed ones too.
    EXPECT_EQ(fs::path(r.path).parent_path().string(), target + "/" + RecoverCategoryFolder(name)) << name;
    const auto key = std::make_pair(name, records[i].size);
    auto it = originals.find(key);
    if (it == originals.end() || ambiguous.count(key)) continue;
    ASSERT_TRUE(r.Succeeded()) << name << ": " << r.status;
    EXPECT_EQ(r.status, "Success");
    EXPECT_EQ(Sha256OfFile(r.path), it->second) << name;
    ++matched;
  }
  // Without a lower bound the test would pass even if no record had matched an original.
  EXPECT_GE(matched, 5u);

  // Again into the same folder: every file gets a new name, the first run's files stay.
  std::map<std::string, std::string> before;
  // Path and digest of what the first run wrote, the state that the second run is measured
  // against.
  for (const RecoverFileResult& r : first.files)
    if (r.Succeeded()) before[r.path] = Sha256OfFile(r.path);
  // Every name is taken now; when a file is done the dialog's line names the file it became.
  std::vector<std::string> shownWrong;
  // Mismatches are gathered during the run and judged afterwards, so the observer can keep
  // answering true and the run is not cut short.
  const RecoverRunSummary second = Recover(records, target, engine.get(), 'F', [&](const RecoverRunProgress& p) {
    if (!p.finished.empty() && p.currentFile != p.finished.back().path)
      shownWrong.push_back(p.currentFile + " for " + p.finished.back().path);
    return true;
  });
  // front() is evaluated only when the expectation fails, and then the list has an entry.
  EXPECT_TRUE(shownWrong.empty()) << shownWrong.front();
  for (const RecoverFileResult& r : second.files) {
    EXPECT_TRUE(r.Succeeded()) << r.path;
    EXPECT_EQ(before.count(r.path), 0u) << r.path << " was written twice";
  }
  // Hashing again after the second run shows that the first run's files kept their bytes, not just
  // their names.
  for (const auto& [path, sha] : before) EXPECT_EQ(Sha256OfFile(path), sha) << path;

  if (RunningAsRoot()) {
    for (const std::string& path : ListTreeOnDisk(target)) {
      struct stat st;
      // lstat reads the entry itself, so a link would be judged by its own owner and not by its
      // target's.
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 65534u) << path;
      EXPECT_EQ(st.st_gid, 65534u) << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Images, RecoverFromImage,
                         ::testing::Values(ScanCase{"fat32.img", kScanModeQuick},
                                           ScanCase{"ntfs.img", kScanModeQuick},
                                           ScanCase{"fat16.img", kScanModeDeep}),
                         [](const auto& info) {
                           // A test name may hold only letters, digits and underscores, so the
                           // extension is cut off: "fat16.img" in deep mode becomes "fat16_deep".
                           std::string n = info.param.image;
                           n = n.substr(0, n.find('.'));
                           return n + (info.param.mode == kScanModeDeep ? "_deep" : "_quick");
                         });

// Names planted in a FAT image's long-name entries: they climb, hold separators, control
// characters and markup, or meet twice.
TEST(RecoverHostileNames, StayInsideTheTargetAndChangeNoMarkup) {
  const std::vector<std::string>& names = HostileNames();
  ScratchDir dir;
  std::multiset<std::string> planted;
  const std::string image = MakeHostileNamesImage(dir.path(), names, &planted);
  if (image.empty()) GTEST_SKIP() << "mkfs.fat or mtools missing";

  ScopedDataHome home;
  auto engine = CreateEngineForImage(image, 'H', kScanModeQuick);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  CFoundFileResults results;
  const RecordList records = CollectAndCheckAll(*engine, &results);
  std::set<std::string> listed;
  for (const FoundFileRecord& r : records) listed.insert(RecordName(r));
  // Each planted name has to reach the list unchanged; a name lost in the search would make the
  // checks below prove nothing about it.
  for (const std::string& name : names) EXPECT_TRUE(listed.count(name)) << "not collected: " << name;
  // Shown in the list on one line each.
  for (const FoundFileRecord& r : records) {
    // The characters are taken as unsigned, since the bytes of a UTF-8 sequence are 0x80 and above
    // and would be negative in a signed char. What fails is a control character below the blank,
    // such as a line feed.
    for (FileListColumn column : {FileListColumn::kName, FileListColumn::kType})
      for (unsigned char ch : FileRowText(r, column, nullptr)) EXPECT_GE(ch, 0x20) << RecordName(r);
  }

  // The target lies two folders below "a", and the check gets "a" as well, so a name that climbs a
  // few levels still ends in a place that can be looked at.
  const std::string target = dir.File("a/b/out");
  ASSERT_EQ(CreateOutputFolder(target), 0);
  const RecoverRunSummary summary = Recover(records, target, engine.get(), 'H');
  ExpectOnlyPlantedFilesInside(dir.File("a"), target, planted);

  bool sawMarkupName = false;
  for (const RecoverFileResult& r : summary.files) {
    EXPECT_TRUE(r.Succeeded()) << r.displayName << ": " << r.status;
    // The cell is markup built around a name from the disk. Taking the markup away again has to
    // give back exactly the display name.
    const std::string cell = RichFileCell(r);
    // Drawn, the cell shows the name as it stands: no tag of the name takes effect.
    EXPECT_EQ(MarkupPlainText(QString::fromStdString(cell)).toStdString(), r.displayName) << cell;
    // The name keeps its text (its "/" made harmless).
    if (r.displayName == "document/<b>bo<_b>.txt") sawMarkupName = true;
  }
  // The loop checks the names it meets; this makes sure that the one with tags in it was among
  // them.
  EXPECT_TRUE(sawMarkupName);
  // A right-to-left override would show "evil-file<RLO>txt.exe" as "evil-fileexe.txt": the
  // list shows the control as U+FFFD and the file is saved with '_' in its place.
  const std::string reversed = "evil-file\xE2\x80\xAEtxt.exe";
  // Set once the saved form of the name turns up, so that a name missing from the results is
  // noticed.
  bool sawReversed = false;
  for (const FoundFileRecord& r : records) {
    if (RecordName(r) == reversed) {
      // The list and the saved file treat the same control differently, so both forms are checked,
      // this one here and the one with "_" in the loop below. In the literal the hex escape ends
      // at "t", which is no hex digit.
      EXPECT_EQ(FileRowText(r, FileListColumn::kName, nullptr), "evil-file\xEF\xBF\xBDtxt.exe");
    }
  }
  bool sawMarks = false;
  bool sawHidden = false;
  for (const RecoverFileResult& r : summary.files) {
    if (r.displayName == "others/evil-file_txt.exe") sawReversed = true;
    if (r.displayName == "document/marks_____.doc") sawMarks = true;
    if (r.displayName == "document/hidden_____.doc") sawHidden = true;
    // Each entry is the UTF-8 sequence of one character, searched for as a whole in each display
    // name, not just in the names planted for it.
    for (const char* control : {"\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x80\x8F", "\xD8\x9C", "\xE2\x80\xA8",
                                "\xC2\x85", "\xC2\xAD", "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xF3\xA0\x80\x81"})
      EXPECT_EQ(r.displayName.find(control), std::string::npos) << r.displayName;
  }
  EXPECT_TRUE(sawReversed);
  EXPECT_TRUE(sawMarks);
  EXPECT_TRUE(sawHidden);
  // A failed row's markup is ours alone.
  const RecoverFileResult failed{"/t/<i>x</i>", "<i>x</i>", 5, "Access <denied>"};
  // The angle brackets of name and status are escaped, and the colour tag around them is the one
  // piece of real markup.
  EXPECT_EQ(RichFileCell(failed), "<c #FF0000>&lt;i&gt;x&lt;/i&gt;</c>");
  EXPECT_EQ(RichStatusCell(failed), "<c #FF0000>Access &lt;denied&gt;</c>");
  // Parsed again, the failed cell has to be a single run: the escaped brackets are text once more
  // and the colour covers the whole name.
  const std::vector<MarkupRun> runs = ParseMarkup(QString::fromStdString(RichFileCell(failed)));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, QStringLiteral("<i>x</i>"));
  EXPECT_EQ(runs[0].color, QColor(0xFF, 0, 0));
  // Failed rows go before successful ones, and the successful ones keep their order: "one", the
  // failed row and "two" are added, and the rows read failed, "one", "two".
  RecoverDetailList list;
  list.Add({"p1", "one", 0, "Success"});
  list.Add(failed);
  list.Add({"p2", "two", 0, "Success"});
  ASSERT_EQ(list.Rows().size(), 3u);
  EXPECT_EQ(list.Rows()[0].displayName, "<i>x</i>");
  EXPECT_EQ(list.Rows()[1].displayName, "one");
  EXPECT_EQ(list.Rows()[2].displayName, "two");
}

// Gives each test a freshly scanned image with its records checked. The engine is declared after
// the two folders, so it is destroyed before them.
class RecoverFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_FIXTURE("fat32.img");
    engine_ = CreateEngineForImage(FixturePath("fat32.img"), 'F', kScanModeQuick);
    ASSERT_NE(engine_, nullptr);
    ASSERT_EQ(engine_->Scan(nullptr), 0);
    records_ = CollectAndCheckAll(*engine_, &results_);
    // The tests take records_[0] without asking and count on more files behind it.
    ASSERT_GE(records_.size(), 5u);
  }
  ScopedDataHome home_;
  ScratchDir dir_;
  std::unique_ptr<IFileRecoveryParse> engine_;
  CFoundFileResults results_;
  RecordList records_;
};

// The two bad records stand in front of the intact ones, so the successes that follow show that
// neither failure ended the run.
TEST_F(RecoverFailures, GoneSourceAndUnreadableRecordFailClearlyAndTheRunGoesOn) {
  RecordList records;
  FoundFileRecord gone = records_[0];
  // The engine lookup below knows only 'F', so this record gets a null engine.
  gone.driveLetter = 'Z';
  records.push_back(gone);
  FoundFileRecord broken = records_[0];
  SetRecordName(&broken, "broken.jpg");
  broken.itemId = 0x0FFFFFF0;  // a first cluster far beyond the volume
  // A size of 1 MiB, so that there is content to be read from the impossible cluster.
  broken.size = 1 << 20;
  records.push_back(broken);
  records.insert(records.end(), records_.begin(), records_.end());

  const std::string target = dir_.File("out");
  std::vector<RecoverRunProgress> seen;
  CRecoverRun run(target, [&](uint16_t l) { return l == 'F' ? engine_.get() : nullptr; },
                  [&](const RecoverRunProgress& p) {
                    // Each report is copied, because the last one is examined after the run is
                    // over.
                    seen.push_back(p);
                    return true;
                  });
  const RecoverRunSummary summary = run.Run(records);
  ASSERT_EQ(summary.files.size(), records.size());
  EXPECT_EQ(summary.processed, records.size());
  // Exactly the two altered records; a failure among the intact ones would raise the count.
  EXPECT_EQ(summary.failed, 2u);
  EXPECT_FALSE(summary.files[0].Succeeded());
  EXPECT_EQ(summary.files[0].status, "The source of this file is no longer available.");
  EXPECT_FALSE(summary.files[1].Succeeded());
  // Here the wording is left open, unlike the text for the gone source: it must be some message
  // other than "Success".
  EXPECT_NE(summary.files[1].status, "Success");
  EXPECT_FALSE(summary.files[1].status.empty());
  EXPECT_FALSE(fs::exists(summary.files[1].path)) << "an empty name was left behind";
  for (size_t i = 2; i < summary.files.size(); ++i) EXPECT_TRUE(summary.files[i].Succeeded()) << summary.files[i].path;
  ASSERT_FALSE(seen.empty());
  // Failed files count as processed, so the last report reaches the full number and 100 percent in
  // spite of the two failures.
  EXPECT_EQ(seen.back().processed, records.size());
  EXPECT_EQ(seen.back().overallPercent, 100);
  CLanguageManager language(CORV_PROGRAM_DIR);
  const LanguageSection& messages = language.GetSection("Messages");
  // With five intact records this reads "Processed 7 of 7 files: 5 recovered, 2 failed".
  EXPECT_EQ(RecoverCountsText(seen.back(), LookupIn(messages)),
            "Processed " + std::to_string(records.size()) + " of " + std::to_string(records.size()) +
                " files: " + std::to_string(records.size() - 2) + " recovered, 2 failed");
  EXPECT_EQ(RecoverPercentText(seen.back(), LookupIn(messages)), "Progress: " + std::to_string(seen.back().filePercent) + "%");

  // A stop asked through the observer ends the run after the file at hand.
  CRecoverRun stopped(dir_.File("stopped"), [&](uint16_t) { return engine_.get(); },
                      [](const RecoverRunProgress& p) { return p.processed < 2; });
  // The observer refuses once two files are processed. As there are at least five records, the run
  // has files left to skip and must say that it was cancelled.
  const RecoverRunSummary partial = stopped.Run(records_);
  EXPECT_TRUE(partial.cancelled);
  EXPECT_EQ(partial.processed, 2u);
}

TEST_F(RecoverFailures, AStopBeforeAFileStartsEndsTheRunAsCancelled) {
  // The stop is asked at the first report of a file, before anything of it is written.
  int calls = 0;
  // Only the first report is refused and later ones would be accepted, so the run has to act on
  // that single refusal and not ask again.
  CRecoverRun run(dir_.File("early"), [&](uint16_t) { return engine_.get(); },
                  [&](const RecoverRunProgress&) { return ++calls > 1; });
  const RecoverRunSummary summary = run.Run(records_);
  EXPECT_TRUE(summary.cancelled);
  EXPECT_EQ(summary.processed, 0u);
  EXPECT_TRUE(summary.files.empty());
  // Not even the category folder of the first file may have been made.
  EXPECT_FALSE(fs::exists(dir_.File("early/" + std::string(RecoverCategoryFolder(RecordName(records_[0]))))));
}

// Run as root over a user's folder: a link planted where a category folder belongs must not
// lead the recovered files elsewhere.
TEST_F(RecoverFailures, ALinkAtACategoryFolderFailsItsFilesAndTheRunGoesOn) {
  const std::string target = dir_.File("planted");
  const std::string elsewhere = dir_.File("elsewhere");
  fs::create_directories(target);
  fs::create_directories(elsewhere);
  // Taking the category from the first record makes sure that the link stands in the way of at
  // least one file.
  const std::string category = RecoverCategoryFolder(RecordName(records_[0]));
  fs::create_directory_symlink(elsewhere, target + "/" + category);
  const RecoverRunSummary summary = Recover(records_, target, engine_.get(), 'F');
  ASSERT_EQ(summary.files.size(), records_.size());
  size_t linked = 0;
  for (size_t i = 0; i < records_.size(); ++i) {
    const RecoverFileResult& r = summary.files[i];
    // Records and results share their index, so the category tells which files had to meet the
    // link; the others must succeed.
    if (RecoverCategoryFolder(RecordName(records_[i])) == category) {
      ++linked;
      EXPECT_FALSE(r.Succeeded()) << r.displayName;
      EXPECT_EQ(r.status, "The create operation stopped after reaching a symbolic link.");
    } else {
      EXPECT_TRUE(r.Succeeded()) << r.displayName << ": " << r.status;
    }
  }
  // Both kinds have to occur: files stopped by the link, and files of other categories that show
  // the run went on.
  EXPECT_GE(linked, 1u);
  EXPECT_LT(linked, records_.size());
  // Nothing was written through the link, and the link itself was neither replaced nor removed.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_symlink(target + "/" + category));
}

// A file that the disk could not take is removed: the folder holds what the dialog says.
TEST_F(RecoverFailures, AFileThatFailsOnAFullDiskLeavesNothingBehind) {
  const std::string target = dir_.File("full");
  RecoverRunSummary summary;
  {
    // The inner braces end the limit's life with the run, before the folder is read; the summary
    // is declared outside them to outlive it.
    FileSizeLimit limit(4096);
    summary = Recover(records_, target, engine_.get(), 'F');
  }
  size_t full = 0;
  std::set<std::string> recovered;
  for (const RecoverFileResult& r : summary.files) {
    if (r.Succeeded()) recovered.insert(r.path);
    if (r.error == winerr::kDiskFull) ++full;
  }
  // The limit has to split the files: at least one too big for it and at least one that still
  // fits, otherwise the comparison below says little.
  EXPECT_GE(full, 1u);
  EXPECT_GE(recovered.size(), 1u);
  std::set<std::string> onDisk;
  for (const auto& entry : fs::recursive_directory_iterator(target))
    if (entry.is_regular_file()) onDisk.insert(entry.path().string());
  // Equal sets rule out both a partial file left behind and a file reported as recovered that is
  // not there.
  EXPECT_EQ(onDisk, recovered);
}

TEST_F(RecoverFailures, FullFileSystemFailsFilesWithTheDiskFullTextAndGoesOn) {
  if (!RunningAsRoot()) GTEST_SKIP() << "mounting a small file system needs root rights";
  const std::string target = dir_.File("small");
  // The size is chosen to hold some of the files but not all, which the two lower bounds at the
  // end confirm.
  MountedTarget small(target, "size=24k,mode=0755");
  if (!small.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  const RecoverRunSummary summary = Recover(records_, target, engine_.get(), 'F');
  ASSERT_EQ(summary.files.size(), records_.size());
  EXPECT_EQ(summary.processed, records_.size());
  size_t full = 0, ok = 0;
  for (const RecoverFileResult& r : summary.files) {
    if (r.Succeeded()) ++ok;
    if (r.status == "There is not enough space on the disk.") ++full;
  }
  EXPECT_GE(full, 1u);
  EXPECT_GE(ok, 1u);
  // Each file that did not succeed is counted as failed, whatever its status text.
  EXPECT_EQ(summary.failed, records_.size() - ok);
}

TEST_F(RecoverFailures, UnwritableFolderFailsEveryFileWithoutStopping) {
  const std::string target = dir_.File("locked");
  // Declared outside the branch so that the mounted folder is still there when the run starts.
  std::unique_ptr<MountedTarget> readOnly;
  if (RunningAsRoot()) {
    // Mode bits do not keep root from writing, so for root the folder is a read-only mount; for an
    // ordinary user mode 0500 is enough.
    readOnly = std::make_unique<MountedTarget>(target, "ro,size=64k,mode=0755");
    if (!readOnly->mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  } else {
    ASSERT_EQ(CreateOutputFolder(target), 0);
    ASSERT_EQ(chmod(target.c_str(), 0500), 0);
  }
  const RecoverRunSummary summary = Recover(records_, target, engine_.get(), 'F');
  EXPECT_EQ(summary.processed, records_.size());
  EXPECT_EQ(summary.failed, records_.size());
  for (const RecoverFileResult& r : summary.files) {
    EXPECT_FALSE(r.Succeeded());
    EXPECT_FALSE(r.status.empty());
    // rfind with position 0 tests for a prefix: a failed file, too, is reported with a path inside
    // the target.
    EXPECT_EQ(r.path.rfind(target + "/", 0), 0u) << r.path;
  }
  // Gives the owner the write right back; under 0500 nothing inside the folder could be deleted.
  if (!RunningAsRoot()) chmod(target.c_str(), 0700);
}

}  // namespace

namespace {

// The context is the caller's int, which has to live until the search returns. The first report
// gets 0 and goes on; the second and later ones get CancelCode.
int32_t CancelOnSecondReport(void* context, int32_t, int32_t) {
  int* calls = static_cast<int*>(context);
  return ++*calls >= 2 ? CancelCode : 0;
}

TEST(CollectByType, EnginesInOrderAStopKeepsWhatCameAndAMissingEngineIsPassedOver) {
  REQUIRE_FIXTURE("fat32.img");
  REQUIRE_FIXTURE("ntfs.img");
  ScopedDataHome home;
  auto fat = CreateEngineForImage(FixturePath("fat32.img"), 'F', kScanModeQuick);
  auto ntfs = CreateEngineForImage(FixturePath("ntfs.img"), 'N', kScanModeQuick);
  ASSERT_TRUE(fat && ntfs);
  ASSERT_EQ(fat->Scan(nullptr), 0);
  ASSERT_EQ(ntfs->Scan(nullptr), 0);

  // The null entry stands between the two engines, so the records of the second one show that it
  // was passed over and did not end the search. It is not counted as asked either.
  const CollectedFiles all = CollectFilesByType({fat.get(), nullptr, ntfs.get()}, "*.txt|*.jpg", nullptr, nullptr);
  EXPECT_FALSE(all.cancelled);
  EXPECT_EQ(all.enginesAsked, 2u);
  ASSERT_FALSE(all.records.empty());
  // The first and last letters show that the records stay in the order of the engines given.
  EXPECT_EQ(all.records.front().driveLetter, 'F');
  EXPECT_EQ(all.records.back().driveLetter, 'N');
  for (const FoundFileRecord& r : all.records) {
    const std::string ext = GroupKeyOf(RecordName(r));
    EXPECT_TRUE(ext == "txt" || ext == "jpg") << RecordName(r);
  }

  int calls = 0;
  // The third entry repeats the first engine. Had it been asked after the stop, the records with
  // 'F' would be there twice.
  const CollectedFiles stopped =
      CollectFilesByType({fat.get(), ntfs.get(), fat.get()}, "*.txt|*.jpg", CancelOnSecondReport, &calls);
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_EQ(stopped.enginesAsked, 2u);
  size_t fromFat = 0;
  for (const FoundFileRecord& r : stopped.records) fromFat += r.driveLetter == 'F';
  // What the first engine delivered before the stop is kept in full: as many of its records as in
  // the uncancelled search. Those of the second engine are left out of the comparison.
  EXPECT_EQ(fromFat, std::count_if(all.records.begin(), all.records.end(),
                                   [](const FoundFileRecord& r) { return r.driveLetter == 'F'; }));
}

}  // namespace

// A stop in the middle of a file (a deleted 12 MiB file of a FAT32 image made by mkfs.vfat and
// mtools, written in several pieces) keeps the part written under the file's own name, and
// the run names the file and how far it got.
TEST(RecoverStop, AStopInTheMiddleOfAFileNamesTheFileCutShort) {
  ScopedDataHome home;
  ScratchDir dir;
  const std::string image = dir.File("fat.img");
  // The parts are joined by &&, so a failing tool makes the whole command fail and the assertion
  // stops the test. The file is copied into the new volume and then deleted there, which leaves
  // its content for the scan to find.
  ASSERT_EQ(RunCommand("cd '" + dir.path() + "' && head -c 12582912 /dev/urandom > big.bin && "
                       "truncate -s 48M fat.img && mkfs.vfat -F 32 fat.img >/dev/null && "
                       "mcopy -i fat.img big.bin ::/ && mdel -i fat.img ::/big.bin"), 0);
  std::unique_ptr<IFileRecoveryParse> engine = CreateEngineForImage(image, 'F', kScanModeQuick);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  CFoundFileResults results;
  const RecordList records = CollectAndCheckAll(*engine, &results);
  ASSERT_FALSE(records.empty());

  // Refuses only between 0 and 100 percent, when part of the file is written but not all of it. A
  // file small enough to go straight from 0 to 100 would never be stopped this way, hence the 12
  // MiB.
  CRecoverRun run(dir.File("out"), [&](uint16_t) { return engine.get(); },
                  [](const RecoverRunProgress& p) { return !(p.filePercent > 0 && p.filePercent < 100); });
  const RecoverRunSummary summary = run.Run(records);
  EXPECT_TRUE(summary.cancelled);
  // Has to hold before the optional is dereferenced in the next line.
  ASSERT_TRUE(summary.cutShort.has_value());
  const RecoverCutShort& cut = *summary.cutShort;
  // The size is that of the whole file, 12 * 1024 * 1024 bytes, while written counts only what
  // reached the disk; the file left there must be exactly that long.
  EXPECT_EQ(cut.size, 12582912u);
  EXPECT_GT(cut.written, 0u);
  EXPECT_LT(cut.written, cut.size);
  ASSERT_TRUE(fs::exists(cut.path));
  EXPECT_EQ(fs::file_size(cut.path), cut.written);
  // The display name is the path relative to the target, with the category folder in front.
  EXPECT_EQ(dir.File("out") + "/" + cut.displayName, cut.path);
  // Under its own name (a deleted FAT name has lost its first letter).
  EXPECT_EQ(fs::path(cut.path).filename().string().substr(1), "ig.bin") << cut.path;
  // The cut file appears in cutShort alone, although part of it is on the disk.
  EXPECT_TRUE(summary.files.empty()) << "it is not counted as recovered";
}
