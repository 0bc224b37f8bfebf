/*
 * Sorts file names into kinds by extension: a name is reduced to its lower-cased extension, which
 * is then searched for as a substring of constant pattern texts. The lists overlap, so the order
 * of the lookups decides the kind. The joined text lets a caller search the five type lists at
 * once.
 */
#include "engine/store/extension_lists.h"

#include "platform/text_encoding.h"

// Entries must be lower case, since only the name's side is lowered before the search.
const char PICTURE_MASK[] =
    "*.bmp|*.gif|*.jpg|*.jpeg|*.png|*.psd|*.tif|*.tiff|*.pcx|*.scr|*.ico|*.nef|*.nrw|*.crw|*.cr2|"
    "*.sr2|*.arw|*.srf|*.divu|*.pgm|*.k25|*.kdc|*.dcr|*.raf|*.iff|*.pbm|*.ppm|*.mef|*.jp2|*.mos|*.x3f|"
    "*.orf|*.erf|*.indd|*.pef|*.psp|*.mrw|*.dng|*.raw|*.pct|*.tga|*.thm";
const char AUDIO_MASK[] =
    "*.mp3|*.wav|*.aiff|*.rps|*.mid|*.midi|*.m4a|*.m4p|*.au|*.ogg|*.wma|*.rm|*.ra|*.acd|*.amr|"
    "*.at3|*.caf|*.dss|*.m4r|*.nra|*.snd";
const char VIDEO_MASK[] =
    "*.rmvb|*.rm|*.mpeg|*.mov|*.avi|*.wmv|*.asf|*.mp4|*.flv|*.fla|*.swf|*.ape|*.m4v|*.3gp|*.dv|"
    "*.3g2|*.m4b|*.mkv|*.mts|*.divx|*.ogm|*.moi|*.vob|*.ajp|*.f4v|*.mqv|*.svi|*.vid|*.tod|"
    "*.hdmov|*.mod|*.mxf|*.lrv|*.m2t";
const char DOCUMENT_MASK[] =
    "*.doc|*.xls|*.ppt|*.odt|*.ods|*.pdf|*.docx|*.xlsx|*.pptx|*.ole|*.txt|*.xml|*.chm|*.htm|"
    "*.html|*.pst|*.dbx|*.wps|*.dps|*.et|*.one|*.mpp|*.mdb|*.accdb";
const char ARCHIVE_MASK[] =
    "*.zip|*.rar|*.gzip|*.tar|*.7z|*.cab|*.arj|*.lzh|*.ace|*.gz|*.uue|*.bz2|*.jar|*.iso";
const char PREVIEW_DOCUMENT_MASK[] =
    "*.pdf|*.doc|*.dot|*.docx|*.dotx|*.docm|*.dotm|*.rtf|*.odt|*.ppt|*.pptx|*.pptm|*.pps|*.ppsx|"
    "*.ppsm|*.odp|*.xls|*.xlsx|*.xlsm|*.csv|*.odc|*.vsd|*.vsdm|*.vsdx|*.pub|*.mpp|*.ics|*.vcf|"
    "*.msg|*.zip|*.rar|*.gzip|*.tar|*.7z|*.cab|*.arj|*.lzh|*.ace|*.gz|*.uue|*.bz2|*.jar|*.iso";

std::string LowerExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return Utf8ToLower(name.substr(dot + 1));
}

bool ExtensionInList(std::string_view list, std::string_view lowerExtension) {
  // Finding an empty text returns 0, not npos, so without the first test a name with no extension
  // would be in every list.
  return !lowerExtension.empty() && list.find(lowerExtension) != std::string_view::npos;
}

bool NameInList(std::string_view list, std::string_view name) {
  return ExtensionInList(list, LowerExtension(name));
}

const char* RecoverySubfolderFor(std::string_view name) {
  const std::string ext = LowerExtension(name);
  // The first hit wins: "*.rm" stands in both the audio and the video list, so "clip.rm" goes to
  // "audio".
  if (ExtensionInList(PICTURE_MASK, ext)) return "photo";
  if (ExtensionInList(AUDIO_MASK, ext)) return "audio";
  if (ExtensionInList(VIDEO_MASK, ext)) return "video";
  if (ExtensionInList(DOCUMENT_MASK, ext)) return "document";
  if (ExtensionInList(ARCHIVE_MASK, ext)) return "archive";
  return "others";
}

const std::string& TypeMaskText() {
  // Built once, at the first call. The "|" keeps neighbouring lists apart, as in "*.thm|*.mp3".
  static const std::string text = std::string(PICTURE_MASK) + "|" + AUDIO_MASK + "|" +
                                  DOCUMENT_MASK + "|" + VIDEO_MASK + "|" + ARCHIVE_MASK;
  return text;
}
