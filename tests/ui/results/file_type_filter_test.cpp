// The file-type page's table against the list of the page as written down for it, and the type
// filter that the page's options fill.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/results/file_type_filter.h"
#include "ui/results/file_type_options.h"

namespace {

// The page's lists as the design lists them: "text[ icon]" separated by "; " (an icon is
// written only where it is not the first extension).
const char* const kExpectedLists[] = {
    "Bitmap (.bmp); Gif Graphics Files (.gif); JPG/JPEG (.jpg .jpeg); PNG Graphics Files (.png); "
    "Adobe Photoshop (.psd); TIFF Graphics Files (.tif .tiff); Paintbrush Files (.pcx .scr) "
    "photo_default; ICON File (.ico); Nikon (.nef) nikon; Nikon (.nrw) nikon; Canon (.crw) canon; "
    "Canon (.cr2) canon; Sony (.sr2) sony; Sony (.arw) sony; Sony (.srf) sony; DJVU Files (.djvu) "
    "sony; PGM Files (.pgm) sony; Kodak (.k25) kodak; Kodak (.kdc) kodak; Kodak (.dcr) kodak; Fuji "
    "(.raf) fuji; IFF Files (.iff) fuji; PBM Files (.pbm) fuji; PPM Files (.ppm) photo_default; "
    "Mamiya (.mef) mamiya; JP2 Files "
    "(.jp2) mamiya; Mamiya (.mos) mamiya; Sigma (.x3f) sigma; Olympus (.orf) olympus; EPSON (.erf) "
    "epson; Adobe Indesign (.indd); Pentax (.pef) pentax; Paint Shop Pro Image (.psp); Minolta "
    "(.mrw) minolta; DNG Photo Files (.dng) photo_default; RAW Photo Files (.raw) photo_default; "
    "Picture Files (.pct) photo_default; TGA File (.tga) photo_default; THM Files (.thm)",
    "MP3 Files (.mp3); WAV Files (.wav) au; AIFF Files (.aiff); Reason Song (.rps); MIDI Files "
    "(.mid .midi); M4A M4P Files (.m4a .m4p) mp3; AU Files (.au); OGG Files(.ogg); WMA Files "
    "(.wma); Real Media (.rm) real; Real Audio (.ra) real; ACID Files(.acd) acid; AMR Files (.amr) "
    "audio_default; AT3 Files (.at3); CAFF Files (.caf) audio_default; DSS Files(.dss); M4R Files "
    "(.m4r) audio_default; NRA Files (.nra) audio_default; SND Files (.snd) audio_default",
    "RMVB Video Files (.rmvb); RM Video Files (.rm) rmvb; MPEG Video Files (.mpeg); Quick Time "
    "Video Files (.mov); AVI Multimedias File (.avi); WMV Files (.wmv); ASF Files (.asf); MP4 Files "
    "(.mp4); M4V Files (.m4v) mpeg; 3GP Files (.3gp) mpeg; Digital Video (.dv); 3G2 Files (.3g2) "
    "mpeg; M4B (.m4b) video_default; Matroska Video File (.mkv) video_default; AVCHD Video File "
    "(.mts) video_default; Divx Movie File (.divx); OGG Media Player (.ogm) ogg; MOI Video Files "
    "(.moi) video_default; Video Object Files (.vob); AJP Files (.ajp) video_default; F4V Files "
    "(.f4v) video_default; MQV Files (.mqv) mpeg; SVI Files (.svi) video_default; VID Files (.vid) "
    "video_default; TOD Files (.tod); HDMOV Files (.hdmov) video_default; MOD Files (.mod) "
    "video_default; MXF Files (.mxf) mpeg; LRV Files (.lrv) dv; M2T Files (.m2t) dv",
    "DOC Files (.doc .docx); XLS Files (.xls .xlsx); PPT Files (.ppt .pptx); TXT Files (.txt); PDF "
    "Files (.pdf); XML Files (.xml); HTML Files (.html .htm); CHM Files (.chm); ODS Files (.ods); "
    "OLE Files (.ole) office_default; ODT Files (.odt) office_default; PST Files (.pst) "
    "office_default; DBX Files (.dbx) office_default; WPS Files (.wps); DPS Files (.dps) doc; ET "
    "Files (.et) office_default; ONE Files (.one); MPP Files (.mpp) office_default; MDB Files "
    "(.mdb) office_default; PST Files (.pst) office_default; ACCDB Files (.accdb)",
    "ZIP Files (.zip); RAR Files (.rar); TAR Files (.tar) gzip; GZIP Files (.gzip); 7Z Files (.7z); "
    "CAB Files (.cab); ARJ Files (.arj) rar; LZH Files (.lzh) rar; ACE Files (.ace); GZ Files (.gz) "
    "gzip; UUE Files (.uue) rar; BZ2 Files (.bz2) gzip; JAR Files (.jar); ISO Files (.iso) rar",
};
// The counts are written apart from the lists, so an entry dropped from both the table and its
// list still shows. The last count has no list beside it: the lists cover five categories, and the
// "other" one holds a single option.
const size_t kExpectedCounts[kFileTypeCategoryCount] = {39, 19, 30, 21, 14, 1};

struct ExpectedOption {
  std::string text, userData, icon;
};

// Turns one list into the fields the table should hold. "JPG/JPEG (.jpg .jpeg)" gives that whole
// text, the user data "jpg|jpeg" and the icon "jpg"; "Nikon (.nef) nikon" gives "Nikon (.nef)",
// "nef" and "nikon". Each item needs its extensions in parentheses, each with a leading dot.
std::vector<ExpectedOption> ParseList(const std::string& list) {
  std::vector<ExpectedOption> out;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find("; ", start);
    // The last item has no separator behind it and runs to the end of the list; start then lands
    // two past the end, which ends the loop.
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    start = end + 2;
    const size_t close = item.find(')');
    ExpectedOption option;
    option.text = item.substr(0, close + 1);
    // The text between the parentheses: in "JPG/JPEG (.jpg .jpeg)" they stand at 9 and 20, so ten
    // characters are taken from 10 on.
    const std::string inner = item.substr(item.find('(') + 1, close - item.find('(') - 1);
    std::string first;
    for (size_t p = 0; p < inner.size();) {
      size_t blank = inner.find(' ', p);
      if (blank == std::string::npos) blank = inner.size();
      // For ".jpg .jpeg" the first turn has p = 0 and blank = 4 and takes "jpg"; the second starts
      // at 5, ends at 10 and takes "jpeg".
      const std::string ext = inner.substr(p + 1, blank - p - 1);  // without the dot
      if (first.empty()) first = ext;
      option.userData += (option.userData.empty() ? "" : "|") + ext;
      p = blank + 1;
    }
    // An icon is written after the parenthesis and one blank, hence close + 2. In "Nikon (.nef)
    // nikon" the parenthesis closes at 11 and the icon starts at 13. With nothing behind the
    // parenthesis the first extension is the icon.
    option.icon = close + 1 < item.size() ? item.substr(close + 2) : first;
    out.push_back(option);
  }
  return out;
}

// Compares the table with the lists option by option, so a change of order fails as well as a
// change of text. The category's number is the index into both the counts and the lists.
TEST(FileTypeOptions, TableMatchesTheDesignedPageListByList) {
  for (size_t c = 0; c < kFileTypeCategoryCount; ++c) {
    const auto category = static_cast<FileTypeCategory>(c);
    SCOPED_TRACE(CategoryInfo(category).listName);
    const auto options = OptionsOf(category);
    EXPECT_EQ(options.size(), kExpectedCounts[c]);
    // Handled before the lists are read, because there is no sixth list; the continue keeps
    // kExpectedLists[c] within its bounds.
    if (category == FileTypeCategory::kOther) {
      ASSERT_EQ(options.size(), 1u);
      EXPECT_EQ(options[0].text, "Other Files (.*)");
      EXPECT_EQ(options[0].userData, "other");
      EXPECT_EQ(options[0].icon, "other");
      EXPECT_EQ(options[0].controlName, "OptOtherFileItem");
      continue;
    }
    const std::vector<ExpectedOption> expected = ParseList(kExpectedLists[c]);
    // Has to stop the test on a mismatch, since the loop below indexes both sequences with the
    // same i.
    ASSERT_EQ(options.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(options[i].text, expected[i].text);
      EXPECT_EQ(options[i].userData, expected[i].userData) << expected[i].text;
      EXPECT_EQ(options[i].icon, expected[i].icon) << expected[i].text;
      EXPECT_EQ(options[i].category, category);
    }
  }
  // The counts add up to 124. Comparing that with the whole table catches an option that belongs
  // to none of the categories walked above.
  size_t total = 0;
  for (size_t count : kExpectedCounts) total += count;
  EXPECT_EQ(FileTypeOptions().size(), total);
  EXPECT_EQ(FileTypeOptions().back().controlName, "OptOtherFileItem");
}

TEST(FileTypeOptions, CategoryControlsNamesAndImages) {
  const auto& c = CategoryInfo(FileTypeCategory::kArchive);
  EXPECT_STREQ(c.listName, "FileTypeZip");
  EXPECT_STREQ(c.optionName, "OptZipFile");
  EXPECT_STREQ(c.buttonName, "BtnZip");
  EXPECT_STREQ(c.treeTextKey, "MSG0811");
  // The photo list starts with the bitmap entry, so its icon "bmp" is the file name expected in
  // both image texts.
  const FileTypeOption& bmp = OptionOf(FirstOptionOf(FileTypeCategory::kPhoto));
  EXPECT_EQ(OptionBackgroundImage(bmp), "file='FileIcon/bmp.png' dest='20,3,38,21'");
  EXPECT_EQ(OptionNodeImage(bmp), "file='FileIcon/bmp.png'");
  // Names up to the "(", with or without a blank before it.
  EXPECT_EQ(OptionTypeName("JPG/JPEG (.jpg .jpeg)"), "JPG/JPEG");
  EXPECT_EQ(OptionTypeName("OGG Files(.ogg)"), "OGG Files");
  // A text without "(" has no type name at all; it does not fall back to the whole text.
  EXPECT_EQ(OptionTypeName("no parenthesis"), "");
}

// The id of an option is its position in the whole table. Texts can repeat ("PST Files (.pst)"
// stands twice among the office types), so nth picks one of them, counted from 0. The count goes
// down only on a matching text, as the && stops before it otherwise. An unknown text fails the
// test and gives a default id.
FileTypeOptionId FindOption(const std::string& text, size_t nth = 0) {
  const auto all = FileTypeOptions();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].text == text && nth-- == 0) return FileTypeOptionId{static_cast<uint16_t>(i)};
  ADD_FAILURE() << "no option " << text;
  return {};
}

// An extension is a key with one owner, the option registered last. "rm" belongs to an audio and a
// video option, and after SelectAll the video one, later in the table, holds it; of the two "pst"
// options the second does.
TEST(FileTypeFilter, StartUpHoldsEveryExtensionAndLastRegistrationWins) {
  FileTypeFilter filter;
  filter.SelectAll();
  for (const FileTypeOption& option : FileTypeOptions())
    for (std::string_view key : FileTypeFilter::SplitMasks(option.userData))
      EXPECT_TRUE(filter.Contains(key)) << key;
  EXPECT_TRUE(filter.OtherSelected());
  EXPECT_EQ(filter.Find("rm"), FindOption("RM Video Files (.rm)"));
  EXPECT_EQ(filter.Find("pst"), FindOption("PST Files (.pst)", 1));

  // Unchecking either holder of a shared key removes it; checking either registers it again.
  filter.SetOptionSelected(FindOption("Real Media (.rm)"), false);
  // The key is gone although "RM Video Files (.rm)", its owner until now, was never unchecked.
  EXPECT_FALSE(filter.Contains("rm"));
  filter.SetOptionSelected(FindOption("Real Media (.rm)"), true);
  // Ownership has moved: the option checked last holds the key now, not the video option that had
  // it after SelectAll.
  EXPECT_EQ(filter.Find("rm"), FindOption("Real Media (.rm)"));
  filter.SetOptionSelected(FindOption("PST Files (.pst)"), false);
  EXPECT_FALSE(filter.Contains("pst"));
  filter.SetOptionSelected(FindOption("PST Files (.pst)"), true);
  EXPECT_TRUE(filter.Contains("pst"));

  // A whole category switched off and on again, each key with its own option.
  for (FileTypeOptionId id : OptionIdsOf(FileTypeCategory::kPhoto)) filter.SetOptionSelected(id, false);
  EXPECT_FALSE(filter.Contains("jpg"));
  EXPECT_FALSE(filter.Contains("thm"));
  // Switching the photo options off must leave the keys of other categories alone.
  EXPECT_TRUE(filter.Contains("mp3"));
  for (FileTypeOptionId id : OptionIdsOf(FileTypeCategory::kPhoto)) filter.SetOptionSelected(id, true);
  EXPECT_EQ(filter.Find("jpeg"), FindOption("JPG/JPEG (.jpg .jpeg)"));
}

// Covers the way from keys to the mask text, and the splitting and translating of such texts.
TEST(FileTypeFilter, MaskTextsAndTheirSplitting) {
  FileTypeFilter filter;
  // A predicate that refuses each option leaves no keys, and the joined text is then empty rather
  // than a lone "*.".
  filter.Collect([](FileTypeOptionId) { return false; });
  EXPECT_EQ(filter.JoinMasks(), "");
  filter.Collect([&](FileTypeOptionId id) { return id == FindOption("JPG/JPEG (.jpg .jpeg)"); });
  // The masks come out sorted by key, not in the order of the user data "jpg|jpeg": "jpeg" sorts
  // before "jpg" because "e" comes before "g".
  EXPECT_EQ(filter.JoinMasks(), "*.jpeg|*.jpg");
  // RegisterMasks adds to what is there, so without this the two JPG keys would turn up in the
  // text expected next.
  filter.Clear();
  for (const char* key : {"bmp", "other", "avi"}) filter.RegisterMasks(key, OtherFilesOption());
  EXPECT_EQ(filter.JoinMasks(), "*.avi|*.bmp|*.other");

  using V = std::vector<std::string_view>;
  EXPECT_EQ(FileTypeFilter::SplitMasks("jpg|jpeg"), (V{"jpg", "jpeg"}));
  EXPECT_EQ(FileTypeFilter::SplitMasks("jpg"), (V{"jpg"}));
  // An empty text splits into one empty key, not into an empty list; likewise a leading "|" yields
  // an empty first key.
  EXPECT_EQ(FileTypeFilter::SplitMasks(""), (V{""}));
  EXPECT_EQ(FileTypeFilter::SplitMasks("|x"), (V{"", "x"}));

  // A "*" turns into a single ".", a literal dot is escaped, and "|" passes through unescaped so
  // that it separates alternatives.
  EXPECT_EQ(WildcardToRegex("*.jpg|*.png"), ".\\.jpg|.\\.png");
  EXPECT_EQ(WildcardToRegex("\\*a+b"), "\\a\\+b");
}

}  // namespace
