// Reading the command line of kelvara-verify, and the texts of --help and --version.
#include "Options.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "checks/TimeRule.h"
#include "report/RuleText.h"

namespace kelvara::cli {
namespace {

// The options that take no value, by their short ('\0': none) and long names.
struct Flag {
  char shortName;
  std::string_view longName;
  // set takes no value, so a flag given twice has the same effect as given once.
  void (*set)(Options&);
};

// A short letter must appear at most once here and must not also be in kValueOptions: Long and
// Short look up value options first, so a letter in both would never reach its flag.
constexpr Flag kFlags[] = {
    {'d', "check-data", [](Options& o) { o.checkData = true; }},
    {'f', "file", [](Options& o) { o.mode = Mode::File; }},
    {'F', "folder", [](Options& o) { o.mode = Mode::Folder; }},
    {'y', "yes", [](Options& o) { o.assumeYes = true; }},
    {'q', "quiet", [](Options& o) { o.quiet = true; }},
    {'\0', "json", [](Options& o) { o.json = true; }},
    {'\0', "one-file-system", [](Options& o) { o.oneFileSystem = true; }},
    {'\0', "metadata", [](Options& o) { o.metadata = true; }},
    {'\0', "no-dereference", [](Options& o) { o.noDereference = true; }},
    {'\0', "cached", [](Options& o) { o.cached = true; }},
    {'\0', "unicode-names", [](Options& o) { o.unicodeNames = true; }},
    {'\0', "ignore-case", [](Options& o) { o.ignoreCase = true; }},
    {'\0', "force", [](Options& o) { o.force = true; }},
    {'\0', "require-device-reads", [](Options& o) { o.requireDeviceReads = true; }},
    {'h', "help", [](Options& o) { o.help = true; }},
    {'V', "version", [](Options& o) { o.version = true; }},
};

const Flag* FindFlag(char shortName) {
  for (const Flag& flag : kFlags)
    if (flag.shortName != '\0' && flag.shortName == shortName) return &flag;
  return nullptr;
}

const Flag* FindFlag(std::string_view longName) {
  for (const Flag& flag : kFlags)
    if (flag.longName == longName) return &flag;
  return nullptr;
}

// A whole number, 0 or more, in decimal digits only.
template <typename Number>
bool ParseWhole(std::string_view text, Number* value) {
  // The first character must be a digit, which refuses the empty text, a sign and a leading space.
  // from_chars must then consume all of it without overflowing: "500" passes, while "12x", "+5"
  // and a number too large for Number fail.
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

// The options that take a value, by their short names ('\0': none) and long names; `set`
// returns an error, or "" when the value is good.
struct ValueOption {
  char shortName;
  std::string_view longName;
  // set is called once for each occurrence of the option, with its value.
  std::string (*set)(Options&, const std::string& value);
};

constexpr ValueOption kValueOptions[] = {
    {'l', "limit",
     [](Options& o, const std::string& value) -> std::string {
       std::size_t limit = 0;
       // 0 is refused along with anything that does not parse.
       if (!ParseWhole(value, &limit) || limit == 0)
         return "invalid limit '" + value + "': give a whole number of characters, 1 or more";
       o.limit = limit;
       return "";
     }},
    {'x', "exclude",
     [](Options& o, const std::string& value) -> std::string {
       // Each -x adds one pattern, kept in order; none is checked here.
       o.exclusions.push_back(value);
       return "";
     }},
    {'\0', "write-manifest",
     [](Options& o, const std::string& value) -> std::string {
       if (value.empty()) return "the manifest's file name is empty";
       o.writeManifest = value;
       return "";
     }},
    {'\0', "manifest",
     [](Options& o, const std::string& value) -> std::string {
       if (value.empty()) return "the manifest's file name is empty";
       // The first --manifest fills manifest and the second fills secondManifest. A third is
       // refused before anything is overwritten.
       if (o.secondManifest) return "more than two manifests: two records are compared at most";
       (o.manifest ? o.secondManifest : o.manifest) = value;
       return "";
     }},
    {'\0', "time-shift",
     [](Options& o, const std::string& value) { return ParseTimeShifts(value, &o.timeShifts); }},
    {'\0', "modify-window",
     [](Options& o, const std::string& value) -> std::string {
       std::int64_t seconds = 0;
       std::string error = ParseModifyWindow(value, &seconds);
       // modifyWindow is set only when ParseModifyWindow returns no error. A bad value leaves it
       // unset, and the message becomes the parser's error.
       if (error.empty()) o.modifyWindow = seconds;
       return error;
     }},
};

const ValueOption* FindValueOption(char shortName) {
  // The same lookup as FindFlag, over the options that take a value.
  for (const ValueOption& option : kValueOptions)
    if (option.shortName != '\0' && option.shortName == shortName) return &option;
  return nullptr;
}

const ValueOption* FindValueOption(std::string_view longName) {
  for (const ValueOption& option : kValueOptions)
    if (option.longName == longName) return &option;
  return nullptr;
}

// Reads one command line; keeps the first error met.
class Parser {
 public:
  ParseResult Parse(int argc, const char* const* argv) {
    bool optionsEnded = false;
    // The loop stops at the first error, so later words are not read and the error kept is the
    // first one met.
    for (index_ = 1; index_ < argc && result_.error.empty(); ++index_) {
      std::string_view arg = argv[index_];
      // A word is a path after "--", or when it is "-", empty, or does not start with '-'. A lone
      // "-" is thus a path, the standard stream.
      if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
        result_.options.paths.emplace_back(arg);
      } else if (arg == "--") {
        optionsEnded = true;
      } else if (arg[1] == '-') {
        // A third dash stays in the name, so "---x" is reported as the unknown option "---x".
        Long(arg.substr(2), argc, argv);
      } else {
        Short(arg.substr(1), argc, argv);
      }
    }
    // Conflicts between options are checked only when every word was read without error.
    if (result_.error.empty()) CheckWhole();
    return result_;
  }

 private:
  // Setting the error stops Parse's loop; every caller returns or finishes right after it.
  void Fail(std::string error) { result_.error = std::move(error); }

  // The value of an option that takes one: the rest of its word, else the next word.
  const char* NextValue(int argc, const char* const* argv) {
    // Advances index_ itself, so the word taken as a value is skipped by Parse's loop and never
    // read as a path. The word is taken even when it starts with '-', so "-l -d" gives the limit
    // "-d", which fails. After the last word there is none, and null is returned.
    return index_ + 1 < argc ? argv[++index_] : nullptr;
  }

  void SetValue(const ValueOption& option, std::string_view given, const char* value) {
    // A null value means the option was the last word: "kelvara-verify -l" fails here.
    if (!value) return Fail("option '" + std::string(given) + "' needs a value");
    std::string error = option.set(result_.options, value);
    if (!error.empty()) Fail(std::move(error));
  }

  void Long(std::string_view body, int argc, const char* const* argv) {
    // The name ends at the first '='. Everything after it is the value, even when empty:
    // "--limit=" gives "", which the limit refuses, while "--limit" alone takes the next word.
    std::string_view name = body.substr(0, body.find('='));
    bool hasValue = name.size() < body.size();
    std::string option = "--" + std::string(name);
    if (const ValueOption* valued = FindValueOption(name)) {
      // value lives until SetValue returns, so its c_str() stays valid while set copies it.
      std::string value(hasValue ? body.substr(name.size() + 1) : std::string_view());
      return SetValue(*valued, option, hasValue ? value.c_str() : NextValue(argc, argv));
    }
    const Flag* flag = FindFlag(name);
    if (!flag) return Fail("unknown option '" + option + "'");
    // A flag given a value, such as "--json=1", is refused rather than ignored.
    if (hasValue) return Fail("option '" + option + "' takes no value");
    Apply(*flag);
  }

  // A cluster of short options such as "-dq" or "-l500".
  void Short(std::string_view cluster, int argc, const char* const* argv) {
    // Flags in the cluster are applied in order until a value option is met. That option takes the
    // rest of the word, or the next word when nothing follows, and ends the cluster: "-dl500" sets
    // Check Data and a limit of 500, while "-ld" gives the limit "d".
    for (std::size_t i = 0; i < cluster.size(); ++i) {
      char name = cluster[i];
      if (const ValueOption* valued = FindValueOption(name)) {
        std::string rest(cluster.substr(i + 1));
        return SetValue(*valued, std::string{'-', name},
                        rest.empty() ? NextValue(argc, argv) : rest.c_str());
      }
      const Flag* flag = FindFlag(name);
      // An unknown letter stops the cluster; the flags before it stay applied, but the error ends
      // parsing.
      if (!flag) return Fail("unknown option '-" + std::string(1, name) + "'");
      Apply(*flag);
    }
  }

  void Apply(const Flag& flag) {
    // -f and -F are noted separately because mode keeps only the last one given, and CheckWhole
    // refuses the pair.
    if (flag.shortName == 'f') fileGiven_ = true;
    if (flag.shortName == 'F') folderGiven_ = true;
    flag.set(result_.options);
  }

  void CheckWhole() {
    const Options& options = result_.options;
    // Checked before help and version, so "-f -F --help" still fails.
    if (fileGiven_ && folderGiven_) return Fail("--file and --folder cannot be used together");
    // With --help or --version, no path is needed and no other conflict is checked.
    if (options.help || options.version) return;
    std::size_t count = options.paths.size();
    // Each check returns on failure, so only the first conflict in this order is reported. In the
    // nested choices, the first option tested names the message: --json together with --check-data
    // reports --json.
    if (options.writeManifest && options.manifest)
      return Fail("--write-manifest and --manifest cannot be used together");
    if (options.writeManifest && (options.checkData || options.json || options.cached))
      return Fail(std::string(options.json        ? "--json"
                              : options.checkData ? "--check-data"
                                                  : "--cached") +
                  " is for verifications: --write-manifest reads every file and writes no report");
    if (options.writeManifest &&
        (options.unicodeNames || options.ignoreCase || !options.timeShifts.empty()))
      return Fail(std::string(options.unicodeNames ? "--unicode-names"
                              : options.ignoreCase ? "--ignore-case"
                                                   : "--time-shift") +
                  " is for verifications: --write-manifest records names and times as they are");
    if ((options.metadata || options.noDereference) && options.writeManifest)
      return Fail(std::string(options.metadata ? "--metadata" : "--no-dereference") +
                  " is for verifications: --write-manifest records every entry's metadata and "
                  "every link's target");
    if ((options.metadata || options.noDereference) && options.mode == Mode::File)
      return Fail(std::string(options.metadata ? "--metadata" : "--no-dereference") +
                  " compares two folder trees, not single files");
    if (options.force && !options.writeManifest)
      return Fail("--force is for --write-manifest: it replaces a FILE that is not a manifest");
    if (options.requireDeviceReads && options.writeManifest)
      return Fail("--require-device-reads is for verifications: --write-manifest reads PATH only");
    if (options.requireDeviceReads && !options.checkData)
      return Fail("--require-device-reads needs --check-data: without it no data is read");
    if (options.requireDeviceReads && options.cached)
      return Fail("--require-device-reads and --cached cannot be used together");
    // Two manifests are compared with each other, so here no path at all is allowed.
    if (options.secondManifest) {
      // "-" given for both would need standard input to hold two manifests.
      if (*options.manifest == kStandardStream && *options.secondManifest == kStandardStream)
        return Fail("'-' is given as both manifests: standard input holds one");
      if (options.requireDeviceReads)
        return Fail(
            "--require-device-reads is for a tree read: two manifests are compared "
            "with no drive read");
      if (count > 0)
        Fail("no path goes with two manifests: the two records are compared with each other");
      return;
    }
    if (options.writeManifest || options.manifest) {
      const char* option = options.writeManifest ? "--write-manifest" : "--manifest";
      // A path that begins with '-' is read as an option unless it follows "--", which is why the
      // too-many message points there.
      if (count == 0)
        return Fail(std::string("a path is needed: the PATH that ") + option +
                    (options.writeManifest ? " records" : " checks"));
      if (count > 1)
        Fail("too many paths: " + std::to_string(count) + " given, one expected with " + option +
             " (a path that begins with '-' goes after '--')");
      return;
    }
    // A plain verification needs exactly two paths; each count other than two has its own message.
    if (count == 0) return Fail("two paths are needed: PATH1 and PATH2");
    if (count == 1) return Fail("a second path is needed: PATH2");
    if (count > 2)
      Fail("too many paths: " + std::to_string(count) + " given, two expected" +
           " (a path that begins with '-' goes after '--')");
  }

  ParseResult result_;
  // A member rather than a loop variable, so that NextValue can move it past a value it consumes.
  int index_ = 1;
  bool fileGiven_ = false;
  bool folderGiven_ = false;
};

}  // namespace

// A new Parser for each call, so no state carries from one command line to the next.
ParseResult ParseOptions(int argc, const char* const* argv) {
  return Parser().Parse(argc, argv);
}

std::string HelpText() {
  // The options and conflicts described here are those of kFlags, kValueOptions and CheckWhole
  // above, and this text must be kept in step with them by hand.
  return R"(Usage: kelvara-verify [OPTIONS] PATH1 PATH2
       kelvara-verify --write-manifest FILE [-x PATTERN]... [--one-file-system]
                      [--force] PATH
       kelvara-verify --manifest FILE [OPTIONS] PATH
       kelvara-verify --manifest OLD --manifest NEW [OPTIONS]

Verify that PATH2 holds the same thing as PATH1: two files, or two folders
with everything beneath them (a backup and its original, a copied disk).
The report goes to standard output; the exit status gives the verdict.

For folders it reports every file or folder that is MISSING from PATH2 or
EXTRA in PATH2, and every file whose SIZE or MODIFIED TIME differs; with
--check-data, every file whose contents differ (times are then not compared).
For two files it compares size and modified time, or with --check-data, size
and contents.

A disk image against the drive it was written to (a regular file and a block
device such as /dev/sdb or /dev/sdb1, either way round) is compared for the
image's length: the drive's bytes past it are left out and counted in a line
of their own. With --check-data the drive is read from the drive itself, past
the memory that holds what was written, with several large reads in flight;
an image compressed with xz, gzip, zstd or bzip2 (known by its first bytes,
whatever its name) is decompressed as it is read. Without --check-data only
the image's size is compared with the drive's. Two block devices are compared
for the shorter one's length.

Modified times compare in whole seconds. FAT file systems (vfat, msdos, FAT
through FUSE such as fusefat) keep times in steps of 2 seconds, so when either
file lies on one, times at most 1 second apart count as the same.
--modify-window replaces that rule.

Folders where the kernel's own file systems are mounted (/proc, /sys, /dev,
/dev/pts, /sys/fs/cgroup and the like: proc, sysfs, devtmpfs, devpts, cgroup,
debugfs, autofs...) are compared as entries, present or not, but their contents
are not, on either side, unless PATH1 or PATH2 itself lies on such a file
system. So / can be checked against a backup made with rsync -ax or cp -ax.
With --check-data, the files of PATH2 are read from the drive itself, past
the memory where the system keeps what was lately written or read: right
after a copy, that memory still holds what was written, and reading it would
prove nothing of a drive that lost, misplaced or never stored the bytes (a
failing stick, a fake-capacity drive, a bad sector). Where a file system does
not allow that, its memory is emptied before the read where possible. A file
counts as read from the drive only when no page of it is left in that memory
as its read begins (nor, below a FUSE server such as ntfs-3g, of the device
the server reads); one for which that cannot be proven (held mapped by
another program, on a network file system, on a FUSE server without a
readable device, on zfs) counts as not proven, and a closing line on
standard error says so. --require-device-reads makes that an error.
--cached reads through that memory, as PATH1 is read: faster, proves less.

A manifest records a tree once, so that a copy can be checked later without
the original: --write-manifest walks PATH as a verification walks PATH1 and
writes, for every entry, its kind, size, modified time and, for a file, the
SHA-256 of its contents. --manifest checks PATH against it: the report, the
order and the exit status are those of a verification of the original, as it
was when recorded, against PATH; with --check-data the contents of PATH are
compared with the recorded checksums. A manifest that has been cut short or
changed by accident is refused; one changed on purpose, its last line made
anew, can say anything: sign it to know (see the manual page).
--manifest given twice compares two records with no tree read: the report is
that of a verification of the tree recorded first (OLD) against the tree
recorded second (NEW), and --check-data compares their recorded checksums.

Options:
  -d, --check-data   compare file contents byte for byte ("Check Data")
  -f, --file         single-file verification
  -F, --folder       folder verification
                     default: folder when PATH1 is a folder, else single file
  -y, --yes          when both paths lead to the same folder or file,
                     continue without asking
                     (otherwise the question is asked when standard input is
                     a terminal, and the answer is no when it is not)
  -l, --limit N      cap the report at N characters as the window does (9999
                     there); the run stops at the cap; default: no cap
  -x, --exclude PATTERN
                     pass over every file or folder, with everything beneath
                     it, whose own name matches the shell PATTERN, in either
                     tree (as diff -x); may be given more than once
      --modify-window N
                     modified times that differ by at most N seconds count as
                     the same, on every file system (0: exactly)
      --time-shift H[,H...]
                     modified times exactly H whole hours apart, either way,
                     count as the same (FAT and exFAT keep local time: after a
                     daylight-saving or time-zone change a copy is an hour
                     off); H from 1 to 26
      --unicode-names
                     names that are the same in Unicode NFC are one entry (a
                     name written decomposed, as on a Mac, pairs with the one
                     written composed), compared and reported under the
                     name in PATH2
      --ignore-case  names that are the same under simple Unicode case
                     folding are one entry, after exact matches; where several
                     names of PATH1 fold to one of PATH2, the first in byte
                     order pairs and the others are MISSING
                     without these, a MISSING or EXTRA name held in another
                     form or case, or a time off by whole hours, is marked in
                     --json and counted on standard error
      --metadata     also compare what a restore needs of every common file and
                     folder: mode (07777), owner and group, POSIX ACLs, user.*
                     extended attributes, capabilities, and hard links as groups;
                     a pair that differs only in these is reported as not having
                     the same METADATA; where a side's file system keeps none of
                     them, a closing line says so
      --no-dereference
                     a symbolic link is compared as a link, never followed: by
                     its target text, byte for byte (a target that differs is
                     not the same METADATA); against a file or a folder it is of
                     another kind, MISSING and EXTRA
      --one-file-system
                     a folder on another device (file system) than its tree's
                     top folder is compared as an entry, present or not, but
                     not walked; each side is judged against its own top (as
                     rsync -x, du -x, find -xdev); a folder that holds entries
                     against one not walked is reported, an empty one is not
      --cached       with --check-data, read PATH2 through the page cache
      --require-device-reads
                     with --check-data, a file of PATH2 whose read is not
                     proven to come from its drive makes a run that found no
                     difference end with exit status 4
      --write-manifest FILE
                     record PATH into the manifest FILE instead of verifying.
                     A new name or a file: written beside FILE and renamed over
                     it at the end, so that no part of one is ever left under
                     FILE's name; a file that is there already is replaced
                     only when it is a manifest or empty. A link: the same
                     where the link leads, the link kept. A folder (or a link
                     to one): never. Anything else (a pipe, a terminal, a
                     device, /dev/stdout, >(...)): written straight into, never
                     renamed over. '-': standard output
      --force        with --write-manifest, replace a file that is not a
                     manifest
      --manifest FILE
                     verify PATH against the tree recorded in FILE, a file or a
                     pipe ('-': standard input); -x and --one-file-system given
                     when FILE was written apply again; FILE decides between
                     file and folder (-f or -F that says otherwise is refused);
                     given twice, compare the two records
      --json         the report as JSON Lines: one object per finding, then
                     one with the verdict, the counts, whether PATH2 was
                     proven read from its drive
                     and the exit status
                     (keys: see the manual page)
  -q, --quiet        no progress display and no closing lines (the display
                     appears on standard error only when that is a terminal,
                     the closing lines whatever it is)
  -h, --help         show this help and exit
  -V, --version      show the version and exit

Paths are used exactly as given. A path that begins with '-' goes after '--'.
Ctrl-C or SIGTERM stops a run (the report says so); a second one ends the
program at once, whatever it waits for (a pipe, a FUSE server that does not
answer). While a manifest is read, the first one ends it.

Exit status:
  0  both sides match
  1  differences found, including files or folders that could not be read
     and folders whose entries were not compared
  2  nothing was compared: a usage error, a path that is empty, missing or
     cannot be reached, a status that cannot be read, or the answer no when
     both paths lead to the same folder or file
  3  the run did not finish: stopped by Ctrl-C or SIGTERM, stopped at the
     --limit cap, the output was closed, or an internal error
  4  with --require-device-reads: no difference found, but a file of PATH2
     was not proven read from its drive
With --write-manifest: 0 written, 1 written with entries that could not be
read (recorded as such), 2 a usage error, PATH cannot be read, or FILE
cannot be made or is not a manifest to replace, 3 stopped or a write failed
(no manifest is left).
With --manifest, a manifest that cannot be read or is refused gives 2.

Examples:
  kelvara-verify /home/me /media/backup/me
      check a backup: names, sizes and modified times of the whole tree
  kelvara-verify --check-data disk.img copy-of-disk.img
      compare two files byte for byte
  kelvara-verify -q -d photos /mnt/nas/photos >report.txt || echo "status $?"
      in a script: keep the report, act on the exit status
  kelvara-verify --json /home/me /media/backup/me | jq -r 'select(.kind) | .path'
      list the path of every finding
  kelvara-verify -x lost+found -x '.Trash-*' -x '*.tmp' /home/me /media/stick/me
      leave out what the system or the desktop keeps on a drive
  kelvara-verify --modify-window 2 /home/me/music /media/stick/music
      a copy on a drive whose times are rounded to 2 seconds either way
  kelvara-verify --time-shift 1 /home/me/music /media/stick/music
      a copy on a FAT drive made before the clocks changed
  kelvara-verify --unicode-names /home/me/docs /media/mac-copy/docs
      a copy made through a Mac, whose names are decomposed
  kelvara-verify --ignore-case /home/me/docs /mnt/share/docs
      a copy on an SMB share, which ignores case
  kelvara-verify --one-file-system -d / /mnt/backup
      the root file system against its backup, leaving out the other file
      systems mounted beneath / (the backup itself among them)
  kelvara-verify --write-manifest photos.kvm /home/me/photos
  kelvara-verify --manifest photos.kvm -d /media/stick/photos
      record the photos once; months later, check a copy of them against
      the record, contents included, without the original
  kelvara-verify --manifest photos-may.kvm --manifest photos-june.kvm -d
      what changed in the photos between two records, without reading them
  kelvara-verify --write-manifest - /home/me/photos |
    ssh nas kelvara-verify --manifest - -d /backup/photos
      check a copy on another machine against the original, with no file
)";
}

std::string VersionText() {
  // KELVARA_VERSION must expand to a string literal, which is joined to the literals around it at
  // compile time.
  return "kelvara-verify " KELVARA_VERSION "\n";
}

}  // namespace kelvara::cli
